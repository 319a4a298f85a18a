#include "respaldos/comprobacion_respaldos.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "respaldos/historial.h"
#include "respaldos/respaldos_guardados.h"
#include "respaldos/resumen_sha256.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/generaciones.h"

namespace sanabase {

namespace {

constexpr int VUELTAS = 3;

struct Leido {
  ArchivoComprobado c;
  bool abierto = false;
  dev_t dispositivo = 0;
  ino_t nodo = 0;
};

Leido leer(const RespaldoGuardado& g) {
  Leido l;
  ArchivoVerificado& a = l.c.archivo;
  a.ruta = g.ruta;
  // A record made before the backup took its name has no SHA-256 yet (its cycle reads it beside the
  // restore): nothing to compare with, as for a file the history does not know.
  if (!g.registro || g.registro->respaldo.sha256.empty()) {
    a.resultado = ResultadoArchivo::sin_registro;
    return l;
  }
  a.sha256_registrado = g.registro->respaldo.sha256;
  l.c.escrito = g.registro->respaldo.escrito;
  a.resultado = ResultadoArchivo::ilegible;
  Fd fd(::open(g.ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info;
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    a.detalle = texto_error_sistema(errno);
    return l;
  }
  if (!S_ISREG(info.st_mode)) {
    a.detalle = "no es un archivo regular";
    return l;
  }
  l.abierto = true;
  l.dispositivo = info.st_dev;
  l.nodo = info.st_ino;
  int error = 0;
  const std::optional<std::string> sha = sha256_por_bloques(fd.get(), error);
  if (!sha) {
    a.detalle = texto_error_sistema(error);
    return l;
  }
  a.sha256_leido = *sha;
  a.resultado = *sha == a.sha256_registrado ? ResultadoArchivo::coincide : ResultadoArchivo::no_coincide;
  return l;
}

// Whether what was read as `g` is no longer what the listing says now: its name gone, given to
// another file, or matched to another record. A run at work, not damage.
// The history, with each copy an earlier version made where a run has since moved it.
struct Historial {
  std::string carpeta, heredada, copia;
  std::vector<RegistroHistorial> leer() const {
    return con_copias_trasladadas(leer_historial(carpeta), heredada, copia);
  }
};

bool cambio_el_listado(const Leido& l, const RespaldoGuardado& g, const std::string& nuevo,
                       const Historial& historial) {
  for (const RespaldoGuardado& ahora : respaldos_guardados(nuevo, historial.leer())) {
    if (ahora.ruta != g.ruta) continue;
    if (ahora.registro.has_value() != g.registro.has_value() ||
        (ahora.registro && !mismo_registro(*ahora.registro, *g.registro))) {
      return true;
    }
    struct stat info;
    return !l.abierto || ::lstat(g.ruta.c_str(), &info) != 0 || info.st_ino != l.nodo ||
           info.st_dev != l.dispositivo;
  }
  return true;
}

struct Conjunto {
  std::vector<RespaldoGuardado> guardados;
  std::vector<ArchivoComprobado> archivos;
};

Conjunto comprobar_conjunto(const std::string& nuevo, const Historial& historial) {
  Conjunto c;
  for (int vuelta = 1;; ++vuelta) {
    c.guardados = respaldos_guardados(nuevo, historial.leer());
    c.archivos.clear();
    bool cambio = false;
    for (const RespaldoGuardado& g : c.guardados) {
      Leido l = leer(g);
      const ResultadoArchivo r = l.c.archivo.resultado;
      // A read error of an open file is the disk's; a missing or different file may be a run's.
      const bool dudoso =
          r == ResultadoArchivo::no_coincide || (r == ResultadoArchivo::ilegible && !l.abierto);
      if (vuelta < VUELTAS && dudoso && cambio_el_listado(l, g, nuevo, historial)) {
        cambio = true;
        break;
      }
      c.archivos.push_back(std::move(l.c));
    }
    if (!cambio) return c;
  }
}

}  // namespace

std::vector<ArchivoComprobado> comprobar_respaldos(const std::string& nuevo_local,
                                                   const std::string& nuevo_copia,
                                                   const std::string& carpeta_historial,
                                                   const std::string& copia_heredada) {
  const Historial fuente{carpeta_historial, copia_heredada, nuevo_copia};
  Conjunto locales = comprobar_conjunto(nuevo_local, fuente);
  std::vector<ArchivoComprobado> archivos = std::move(locales.archivos);
  if (nuevo_copia.empty()) return archivos;
  Conjunto copias = comprobar_conjunto(nuevo_copia, fuente);
  archivos.insert(archivos.end(), copias.archivos.begin(), copias.archivos.end());
  if (!copia_heredada.empty() && es_carpeta(carpeta_de(copia_heredada))) {
    // Copies not yet moved from where an earlier version made them. A file there that this
    // history does not know may be another data folder's: not this one's to judge.
    Conjunto heredadas = comprobar_conjunto(copia_heredada, fuente);
    for (std::size_t i = 0; i < heredadas.archivos.size(); ++i) {
      if (heredadas.archivos[i].archivo.resultado == ResultadoArchivo::sin_registro) continue;
      archivos.push_back(std::move(heredadas.archivos[i]));
      copias.guardados.push_back(heredadas.guardados[i]);
    }
  }

  const std::vector<RegistroHistorial> historial = fuente.leer();
  for (const RespaldoGuardado& g : locales.guardados) {
    if (!g.registro) continue;
    const RegistroHistorial& r = *g.registro;
    if (r.respaldo.copia.empty() ||
        (carpeta_de(r.respaldo.copia) != carpeta_de(nuevo_copia) && r.respaldo.copia != copia_heredada)) {
      continue;
    }
    const bool esta =
        std::any_of(copias.guardados.begin(), copias.guardados.end(),
                    [&](const RespaldoGuardado& c) { return c.registro && mismo_registro(*c.registro, r); });
    if (esta) continue;
    // A later copy took that name, so this one went to its dated name.
    const bool desplazada = std::any_of(historial.begin(), historial.end(), [&](const RegistroHistorial& h) {
      return h.fin > r.fin && h.respaldo.copia == r.respaldo.copia && !h.respaldo.sha256.empty();
    });
    ArchivoComprobado f;
    f.archivo.ruta = desplazada
                         ? nombre_generacion(r.respaldo.copia, static_cast<std::time_t>(r.respaldo.escrito))
                         : r.respaldo.copia;
    f.archivo.resultado = ResultadoArchivo::falta;
    f.archivo.sha256_registrado = r.respaldo.sha256;
    f.escrito = r.respaldo.escrito;
    f.respaldo = g.ruta;
    archivos.push_back(std::move(f));
  }
  return archivos;
}

}  // namespace sanabase
