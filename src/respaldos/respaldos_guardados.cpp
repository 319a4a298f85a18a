#include "respaldos/respaldos_guardados.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "respaldos/historial.h"
#include "respaldos/resumen_sha256.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/generaciones.h"
#include "util/permisos.h"
#include "util/senales.h"
#include "util/texto.h"

namespace sanabase {

namespace {

bool escribio(const RegistroHistorial& r, const std::string& nuevo) {
  return (r.respaldo.respaldo == nuevo || r.respaldo.copia == nuevo) && !r.respaldo.sha256.empty() &&
         r.respaldo.escrito != 0;
}

// Why the file at `nuevo` is not the one `r` wrote; none when it is.
std::optional<std::string> cambio_despues_de_escrito(const std::string& nuevo, const RegistroHistorial& r) {
  Fd fd(::open(nuevo.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  if (r.tamano_respaldo && *r.tamano_respaldo != static_cast<std::uintmax_t>(info.st_size)) {
    return "tiene " + std::to_string(info.st_size) + " bytes en lugar de " +
           std::to_string(*r.tamano_respaldo);
  }
  if (std::llabs(static_cast<long long>(info.st_mtime) - r.respaldo.escrito) <= HOLGURA_FECHA)
    return std::nullopt;
  // A record written before the name was taken has no SHA-256 to read the file against.
  if (r.respaldo.sha256.empty()) return "se modificó el " + fecha_legible(info.st_mtime);
  // Touched, maybe only its time: read whole only then, so an untouched night costs nothing.
  int error = 0;
  const std::optional<std::string> sha = sha256_por_bloques(fd.get(), error);
  if (!sha) {
    return "se modificó el " + fecha_legible(info.st_mtime) +
           " y no fue posible leerlo: " + texto_error_sistema(error);
  }
  if (*sha == r.respaldo.sha256) return std::nullopt;
  return "se modificó el " + fecha_legible(info.st_mtime) + " y su SHA-256 es " + *sha + " en lugar de " +
         r.respaldo.sha256;
}

}  // namespace

bool mismo_registro(const RegistroHistorial& a, const RegistroHistorial& b) {
  return a.empresa == b.empresa && a.config == b.config && a.inicio == b.inicio && a.fin == b.fin &&
         a.respaldo.escrito == b.respaldo.escrito && a.respaldo.sha256 == b.respaldo.sha256;
}

namespace {

// The record a cycle wrote before its backup took the name, while its SHA-256 was still being read.
bool anotado_antes_de_nombrar(const RegistroHistorial& r, const std::string& nuevo) {
  return anotado_antes_del_nombre(r) && r.respaldo.respaldo == nuevo && r.respaldo.sha256.empty();
}

// A killed cycle's backup, known by its length and time, gets the SHA-256 its cycle did not live
// to record, so that --verify and --restore can vouch for it as for any other. A failure costs only
// that: the file stays a generation without one.
void completar_registro(const std::string& nuevo, RegistroHistorial r) {
  try {
    r.respaldo.sha256 = sha256_de_archivo(nuevo);
    anotar_en_su_historial(r);
  } catch (const Interrupcion&) {
    throw;
  } catch (const std::runtime_error& fallo) {
    log(std::string(PREFIJO_ERROR) + fallo.what(), 1, true);
  }
}

}  // namespace

namespace {

// The records that wrote `nuevo`, each given to the dated generation that holds its file. A
// generation's name is the time its record gives, unless a backup written within the same second
// already had it: the rotation then took the next free second (conservar_anterior), so a record may
// stand at any name along the run of taken names that starts at its own time (names older than the
// oldest left may have been pruned since). A file's own time alone decides as before; where a shift
// leaves several records, or only a shifted one, its length and then its SHA-256 tell which wrote
// it. A file that is none of them (damaged) keeps the record of its own time, or else one whose own
// name another file holds and which no file proved its: so it is still proven against it.
std::vector<std::optional<RegistroHistorial>> registros_de_generaciones(
    const std::vector<RegistroHistorial>& historial, const std::string& nuevo,
    const std::vector<std::string>& fechadas) {
  std::vector<std::optional<RegistroHistorial>> registros(fechadas.size());
  if (fechadas.empty()) return registros;
  std::vector<std::size_t> suyos;
  for (std::size_t i = 0; i < historial.size(); ++i) {
    if (escribio(historial[i], nuevo)) suyos.push_back(i);
  }
  // Each second a file moved on was held by another kept file.
  const std::int64_t alcance = static_cast<std::int64_t>(suyos.size() + fechadas.size());
  const std::string& mas_antigua = fechadas.front();
  const auto indice = [&](const std::string& ruta) -> std::optional<std::size_t> {
    const auto it = std::lower_bound(fechadas.begin(), fechadas.end(), ruta);
    if (it == fechadas.end() || *it != ruta) return std::nullopt;
    return static_cast<std::size_t>(it - fechadas.begin());
  };
  struct Posible {
    std::size_t i;    // into `historial`
    bool propio;      // the file's name is the record's own time
    bool desplazado;  // another file holds the record's own name
  };
  // Per generation, oldest record first.
  std::vector<std::vector<Posible>> posibles(fechadas.size());
  for (const std::size_t i : suyos) {
    const std::int64_t escrito = historial[i].respaldo.escrito;
    const std::string propia = nombre_generacion(nuevo, static_cast<std::time_t>(escrito));
    if (propia < mas_antigua &&
        nombre_generacion(nuevo, static_cast<std::time_t>(escrito + alcance)) < mas_antigua) {
      continue;
    }
    const bool ocupada = indice(propia).has_value();
    // Names older than the oldest left were pruned or free: the run goes on through them, so the
    // walk starts at the first name from the oldest left on.
    std::int64_t desde = escrito;
    if (propia < mas_antigua) {
      std::int64_t hasta = escrito + alcance;
      while (desde < hasta) {
        const std::int64_t medio = desde + (hasta - desde) / 2;
        if (nombre_generacion(nuevo, static_cast<std::time_t>(medio)) < mas_antigua)
          desde = medio + 1;
        else
          hasta = medio;
      }
    }
    for (std::int64_t cuando = desde; cuando <= escrito + alcance; ++cuando) {
      const std::string nombre =
          cuando == escrito ? propia : nombre_generacion(nuevo, static_cast<std::time_t>(cuando));
      const std::optional<std::size_t> j = indice(nombre);
      if (!j) break;  // a free name: the rotation stopped there
      posibles[*j].push_back({i, cuando == escrito, cuando > escrito && ocupada});
    }
  }
  std::vector<bool> tomado(historial.size(), false);
  std::vector<bool> resuelto(fechadas.size(), false);
  const auto dar = [&](std::size_t j, std::size_t i) {
    registros[j] = historial[i];
    tomado[i] = true;
    resuelto[j] = true;
  };
  // First what is certain: the file's own time and no other record, or the one it is.
  for (std::size_t j = 0; j < fechadas.size(); ++j) {
    const std::vector<Posible>& p = posibles[j];
    if (p.empty()) {
      resuelto[j] = true;
      continue;
    }
    if (p.size() == 1 && p.front().propio) {
      dar(j, p.front().i);
      continue;
    }
    struct stat info;
    if (::lstat(fechadas[j].c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    std::vector<Posible> mismo_largo;
    for (const Posible& c : p) {
      const std::optional<std::uintmax_t>& largo = historial[c.i].tamano_respaldo;
      if (!largo || *largo == static_cast<std::uintmax_t>(info.st_size)) mismo_largo.push_back(c);
    }
    if (mismo_largo.empty()) continue;
    if (mismo_largo.size() == 1 && mismo_largo.front().propio) {
      dar(j, mismo_largo.front().i);
      continue;
    }
    Fd fd(::open(fechadas[j].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int error = 0;
    const std::optional<std::string> sha = fd ? sha256_por_bloques(fd.get(), error) : std::nullopt;
    if (!sha) continue;
    // Identical backups: the older record rotated first, to the lower name.
    std::optional<std::size_t> elegido;
    for (const Posible& c : mismo_largo) {
      if (historial[c.i].respaldo.sha256 != *sha) continue;
      if (!elegido || (tomado[*elegido] && !tomado[c.i])) elegido = c.i;
    }
    if (elegido) dar(j, *elegido);
  }
  // Then the files that are no record's as they stand.
  for (std::size_t j = 0; j < fechadas.size(); ++j) {
    if (resuelto[j]) continue;
    std::optional<std::size_t> propio, libre, desplazado;
    for (const Posible& c : posibles[j]) {
      if (c.propio && (!propio || !tomado[c.i] || tomado[*propio])) propio = c.i;
      if (c.desplazado && !tomado[c.i] && !desplazado) desplazado = c.i;
    }
    if (propio && !tomado[*propio]) libre = propio;
    if (const std::optional<std::size_t> elegido = libre ? libre : desplazado ? desplazado : propio)
      dar(j, *elegido);
  }
  return registros;
}

std::vector<std::optional<RegistroHistorial>> registros_de(const std::vector<RegistroHistorial>& historial,
                                                           const std::string& nuevo,
                                                           std::vector<std::string>& fechadas) {
  fechadas = es_carpeta(carpeta_de(nuevo)) ? generaciones_de(nuevo) : std::vector<std::string>{};
  return registros_de_generaciones(historial, nuevo, fechadas);
}

// The newest record that wrote `nuevo`. A run killed while the SHA-256 was read leaves only the
// record written before the name: its length and time still tell that backup from an older
// record's or a changed one.
std::optional<RegistroHistorial> ultimo_registro_del_nuevo(const std::vector<RegistroHistorial>& historial,
                                                           const std::string& nuevo) {
  for (auto it = historial.rbegin(); it != historial.rend(); ++it) {
    if (anotado_antes_de_nombrar(*it, nuevo) || escribio(*it, nuevo)) return *it;
  }
  return std::nullopt;
}

std::optional<RegistroHistorial> registro_del_nuevo_entre(
    const std::vector<RegistroHistorial>& historial, const std::string& nuevo,
    const std::vector<std::string>& fechadas, const std::vector<std::optional<RegistroHistorial>>& suyos) {
  const std::optional<RegistroHistorial> r = ultimo_registro_del_nuevo(historial, nuevo);
  if (!r) return r;
  const std::string propia = nombre_generacion(nuevo, static_cast<std::time_t>(r->respaldo.escrito));
  for (std::size_t j = 0; j < fechadas.size(); ++j) {
    // Its file already took a dated name. Without a SHA-256 the record is no generation's: a file
    // at its own name that no other record holds is taken for its.
    if (suyos[j] ? mismo_registro(*suyos[j], *r) : fechadas[j] == propia) return std::nullopt;
  }
  return r;
}

}  // namespace

std::optional<RegistroHistorial> registro_del_nuevo(const std::vector<RegistroHistorial>& historial,
                                                    const std::string& nuevo) {
  std::vector<std::string> fechadas;
  std::vector<std::optional<RegistroHistorial>> suyos;
  try {
    suyos = registros_de(historial, nuevo, fechadas);
  } catch (const Interrupcion&) {
    throw;
  } catch (const std::runtime_error&) {
    // A folder that cannot be listed costs the rotation nothing: the newest record's own dated
    // name alone tells, as it always did.
    fechadas.clear();
    suyos.clear();
    if (const std::optional<RegistroHistorial> r = ultimo_registro_del_nuevo(historial, nuevo)) {
      const std::string propia = nombre_generacion(nuevo, static_cast<std::time_t>(r->respaldo.escrito));
      struct stat info;
      if (::lstat(propia.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        fechadas.push_back(propia);
        suyos.emplace_back();
      }
    }
  }
  return registro_del_nuevo_entre(historial, nuevo, fechadas, suyos);
}

std::vector<RegistroHistorial> con_copias_trasladadas(std::vector<RegistroHistorial> historial,
                                                      const std::string& heredada, const std::string& copia) {
  if (heredada.empty() || heredada == copia) return historial;
  // A copy kept its newest name until a later record's copy took it, then its dated one.
  std::int64_t ultimo = 0;
  for (const RegistroHistorial& r : historial) {
    if (r.respaldo.copia == heredada && !r.respaldo.sha256.empty()) ultimo = std::max(ultimo, r.fin);
  }
  for (RegistroHistorial& r : historial) {
    if (r.respaldo.copia != heredada) continue;
    const std::string antes =
        r.fin < ultimo ? nombre_generacion(heredada, static_cast<std::time_t>(r.respaldo.escrito)) : heredada;
    struct stat info;
    if (::lstat(antes.c_str(), &info) != 0) r.respaldo.copia = copia;
  }
  return historial;
}

std::vector<RegistroHistorial> historial_o_nada(const std::string& carpeta) {
  try {
    return leer_historial(carpeta);
  } catch (const std::runtime_error&) {
    return {};
  }
}

std::optional<std::string> ceder_nombre(const std::string& nuevo, int conservar,
                                        const std::vector<RegistroHistorial>& historial) {
  const std::optional<RegistroHistorial> r = registro_del_nuevo(historial, nuevo);
  const std::optional<std::string> cambio = r ? cambio_despues_de_escrito(nuevo, *r) : std::nullopt;
  if (!cambio) {
    // A file the history does not know (its record's file already has the dated name) is named
    // by its own time, never by another backup's.
    std::optional<std::time_t> escrito;
    if (r && r->respaldo.sha256.empty()) {
      escrito = static_cast<std::time_t>(r->respaldo.escrito);
      completar_registro(nuevo, *r);
    } else if (r) {
      escrito = escrito_segun_historial(historial, nuevo);
    }
    conservar_anterior(nuevo, conservar, escrito);
    return std::nullopt;
  }
  const std::string apartado = apartar_danado(nuevo);
  std::string permisos;
  try {
    quitar_permisos_ajenos(apartado);
  } catch (const std::runtime_error& e) {
    // Set aside is what matters; the mode only adds to the line.
    permisos = std::string(" ") + e.what() + ".";
  }
  return std::string(PREFIJO_ERROR) + "El respaldo " + nuevo + " cambió después de escrito el " +
         fecha_legible(static_cast<std::time_t>(r->respaldo.escrito)) + ": " + *cambio + ". Se apartó como " +
         apartado + " y no se guarda como respaldo anterior; revíselo antes de borrarlo." + permisos;
}

std::optional<std::string> rotar_respaldos(const std::string& nuevo, int conservar,
                                           const std::string& carpeta_historial) {
  return ceder_nombre(nuevo, conservar, historial_o_nada(carpeta_historial));
}

void podar_respaldos(const std::string& nuevo, int conservar) {
  try {
    podar_generaciones(nuevo, conservar);
  } catch (const std::runtime_error& fallo) {
    log(std::string(PREFIJO_ERROR) + fallo.what(), 1, true);
  }
}

std::optional<std::time_t> escrito_segun_historial(const std::vector<RegistroHistorial>& historial,
                                                   const std::string& ruta) {
  // Newest first: a later cycle's record wins over an earlier one that wrote the same name.
  std::optional<RegistroHistorial> r;
  for (auto it = historial.rbegin(); it != historial.rend() && !r; ++it) {
    if (escribio(*it, ruta)) r = *it;
  }
  if (!r) return std::nullopt;
  struct stat info;
  if (::lstat(ruta.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // A file that is not the recorded one (another size) is not named after the record.
  if (r->tamano_respaldo && *r->tamano_respaldo != static_cast<std::uintmax_t>(info.st_size))
    return std::nullopt;
  return static_cast<std::time_t>(r->respaldo.escrito);
}

std::vector<RespaldoGuardado> respaldos_guardados(const std::string& nuevo,
                                                  const std::vector<RegistroHistorial>& historial) {
  std::vector<RespaldoGuardado> guardados;
  struct stat info;
  const bool esta = ::lstat(nuevo.c_str(), &info) == 0;
  if (!esta && errno != ENOENT) {
    throw std::runtime_error(texto_no_fue_posible("leer el archivo " + nuevo, errno));
  }
  std::vector<std::string> fechadas;
  const auto suyos = registros_de(historial, nuevo, fechadas);
  if (esta && S_ISREG(info.st_mode))
    guardados.push_back({nuevo, registro_del_nuevo_entre(historial, nuevo, fechadas, suyos)});
  for (std::size_t j = fechadas.size(); j-- > 0;) guardados.push_back({fechadas[j], suyos[j]});
  return guardados;
}

}  // namespace sanabase
