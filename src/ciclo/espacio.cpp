#include "ciclo/espacio.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ejecucion/contexto_ciclo.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/senales.h"

namespace sanabase {

namespace {

struct Sistema {
  dev_t dispositivo;
  std::int64_t libres;
};

Sistema sistema_de(const std::string& carpeta) {
  struct stat info;
  struct statvfs vfs;
  if (::stat(carpeta.c_str(), &info) != 0 || ::statvfs(carpeta.c_str(), &vfs) != 0) {
    throw std::runtime_error(texto_no_fue_posible("leer el espacio libre de la carpeta " + carpeta, errno));
  }
  return {info.st_dev, static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize)};
}

// Size of a regular file that the cycle deletes before it needs the space; 0 otherwise.
std::int64_t liberable(const std::string& ruta) {
  struct stat info;
  if (::lstat(ruta.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return info.st_size;
}

std::string texto(const std::string& carpeta, std::int64_t necesarios, std::int64_t libres,
                  const std::string& consecuencia = SIN_CAMBIOS, const char* para = "el mantenimiento de ",
                  std::int64_t de_otras = 0) {
  std::string ajenas;
  if (de_otras > 0) {
    ajenas = ", de los que el mantenimiento en curso de otras empresas necesita " + std::to_string(de_otras);
  }
  return std::string(PREFIJO_ERROR) + "No hay espacio libre suficiente en la carpeta " + carpeta + " para " +
         para + estado().empresa + ": se necesitan " + std::to_string(necesarios) + " bytes y hay " +
         std::to_string(libres) + " bytes libres" + ajenas + ". " + consecuencia;
}

// The folder, or when the cycle has yet to create it (--check asks before any run has), the
// nearest one above it: the file system that it will be created on.
std::string carpeta_existente(std::string carpeta) {
  while (!es_carpeta(carpeta) && carpeta != "/" && carpeta != ".") carpeta = carpeta_de(carpeta);
  return carpeta;
}

// What the cycle needs on one file system: `libres` counts what it deletes itself (`liberables`).
struct Necesidad {
  std::string carpeta;
  dev_t dispositivo;
  std::int64_t necesarios;
  std::int64_t libres;
  std::int64_t liberables;
};

// The backup folder's first when the backup is on a file system of its own; none when the database
// file is missing (the offline step reports that).
std::vector<Necesidad> necesidades(const RutasEmpresa& rutas) {
  struct stat bd;
  if (::stat(rutas.bd.c_str(), &bd) != 0) return {};
  const std::int64_t tamano = bd.st_size;
  const std::string carpeta_datos = carpeta_de(rutas.bd);
  const std::string carpeta_respaldo = carpeta_existente(carpeta_de(rutas.respaldo));
  const Sistema datos = sistema_de(carpeta_datos);
  const Sistema respaldo = sistema_de(carpeta_respaldo);
  // The move aside deletes the previous archived file, and the backup step an unfinished backup.
  const std::int64_t archivada = liberable(rutas.archivada);
  const std::int64_t temporal = liberable(rutas.respaldo_temporal);

  if (datos.dispositivo == respaldo.dispositivo) {
    return {{carpeta_datos, datos.dispositivo, 2 * tamano + MARGEN_ESPACIO,
             datos.libres + archivada + temporal, archivada + temporal}};
  }
  return {{carpeta_respaldo, respaldo.dispositivo, tamano, respaldo.libres + temporal, temporal},
          {carpeta_datos, datos.dispositivo, tamano + MARGEN_ESPACIO, datos.libres + archivada, archivada}};
}

// The claims of the cycles that run side by side, under one lock.
struct Reclamo {
  dev_t dispositivo;
  std::int64_t bytes;
  std::string escribiendo;  // the file the cycle is writing there now, if any
};

struct Reserva;

struct Reservas {
  std::mutex candado;
  std::condition_variable cambio;
  std::vector<Reserva*> todas;
};

Reservas& reservas() {
  static Reservas r;
  return r;
}

// A cycle's claim, counted among the others' from the cycle's start to its end: a cycle started
// later waits for this one's first check even before it has made it.
struct Reserva {
  explicit Reserva(std::size_t de_turno) : turno(de_turno) {
    const std::lock_guard<std::mutex> cerrado(reservas().candado);
    reservas().todas.push_back(this);
  }
  ~Reserva() {
    Reservas& rs = reservas();
    const std::lock_guard<std::mutex> cerrado(rs.candado);
    std::erase(rs.todas, this);
    rs.cambio.notify_all();
  }
  Reserva(const Reserva&) = delete;
  Reserva& operator=(const Reserva&) = delete;

  std::vector<Reclamo> reclamos;
  bool tomada = false;  // the first check has passed
  std::size_t turno = 0;
};

const PiezaDeCiclo<Reserva> g_reserva([](ContextoCiclo& c) { return std::make_shared<Reserva>(c.turno); });

// This thread's cycle's claim; none outside a cycle.
Reserva* propia() {
  return g_reserva.actual();
}

// What a claim still needs: its bytes, less what the file being written already takes.
std::int64_t pendiente(const Reclamo& r) {
  std::int64_t escritos = 0;
  struct stat info;
  if (!r.escribiendo.empty() && ::stat(r.escribiendo.c_str(), &info) == 0) escritos = info.st_size;
  return std::max<std::int64_t>(0, r.bytes - escritos);
}

// What the other cycles still need on that file system; the caller holds the lock.
std::int64_t de_otras(dev_t dispositivo) {
  const Reserva* const mia = propia();
  std::int64_t total = 0;
  for (const Reserva* otra : reservas().todas) {
    if (otra == mia) continue;
    for (const Reclamo& r : otra->reclamos) {
      if (r.dispositivo == dispositivo) total += pendiente(r);
    }
  }
  return total;
}

Reclamo* reclamo_de(const std::string& ruta) {
  Reserva* const mia = propia();
  if (mia == nullptr) return nullptr;
  struct stat info;
  if (::stat(carpeta_de(ruta).c_str(), &info) != 0) return nullptr;
  for (Reclamo& r : mia->reclamos) {
    if (r.dispositivo == info.st_dev) return &r;
  }
  return nullptr;
}

constexpr auto PAUSA_ESPERA = std::chrono::milliseconds(500);

// A cycle that started earlier and has not taken its claim yet; the caller holds the lock.
bool antes_sin_reclamo() {
  const Reserva* const mia = propia();
  for (const Reserva* otra : reservas().todas) {
    if (otra != mia && otra->turno < mia->turno && !otra->tomada) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> falta_de_espacio(const RutasEmpresa& rutas, const std::string& consecuencia) {
  for (const Necesidad& n : necesidades(rutas)) {
    if (n.libres < n.necesarios) return texto(n.carpeta, n.necesarios, n.libres, consecuencia);
  }
  return std::nullopt;
}

void checar_espacio_libre(const RutasEmpresa& rutas, const std::string& consecuencia) {
  Reserva* const mia = propia();
  if (mia == nullptr) {
    if (auto falta = falta_de_espacio(rutas, consecuencia)) throw ErrorEmpresa(*falta);
    return;
  }
  Reservas& rs = reservas();
  bool avisado = false;
  std::unique_lock<std::mutex> cerrado(rs.candado);
  // Claims go in the order the cycles started (the list's): a large company is not passed over
  // again and again by smaller ones, and the same run waits the same way every night.
  while (!mia->tomada && antes_sin_reclamo()) {
    rs.cambio.wait_for(cerrado, PAUSA_ESPERA);
    checar_interrupcion();
  }
  for (;;) {
    const std::vector<Necesidad> ns = necesidades(rutas);
    // Room that is missing whatever the other cycles do fails as it always did.
    for (const Necesidad& n : ns) {
      if (n.libres < n.necesarios) throw ErrorEmpresa(texto(n.carpeta, n.necesarios, n.libres, consecuencia));
    }
    const Necesidad* corta = nullptr;
    std::int64_t ajenos = 0;
    for (const Necesidad& n : ns) {
      ajenos = de_otras(n.dispositivo);
      if (n.libres - ajenos < n.necesarios) {
        corta = &n;
        break;
      }
    }
    if (corta == nullptr) {
      mia->reclamos.clear();
      for (const Necesidad& n : ns) mia->reclamos.push_back({n.dispositivo, n.necesarios - n.liberables, ""});
      mia->tomada = true;
      rs.cambio.notify_all();
      return;
    }
    // Once the cycle has its claim it never waits: the database may be out of service by then.
    if (mia->tomada) {
      throw ErrorEmpresa(texto(corta->carpeta, corta->necesarios, corta->libres, consecuencia,
                               "el mantenimiento de ", ajenos));
    }
    if (!avisado) {
      log("El mantenimiento de " + estado().empresa + " espera a que otras empresas terminen: necesita " +
              std::to_string(corta->necesarios) + " bytes en la carpeta " + corta->carpeta + ", que tiene " +
              std::to_string(corta->libres) +
              " bytes libres, y el mantenimiento en curso de otras empresas " + "necesita " +
              std::to_string(ajenos) + " de ellos.",
          1, true);
      avisado = true;
    }
    rs.cambio.wait_for(cerrado, PAUSA_ESPERA);
    checar_interrupcion();
  }
}

void checar_espacio_restauracion(const RutasEmpresa& rutas) {
  struct stat original;
  if (::stat(rutas.apartada.c_str(), &original) != 0) return;  // the restore will say it
  const std::string carpeta = carpeta_de(rutas.restaurada);
  const std::int64_t necesarios = original.st_size + MARGEN_ESPACIO;
  const Sistema sistema = sistema_de(carpeta);
  std::int64_t ajenos = 0;
  if (propia() != nullptr) {
    const std::lock_guard<std::mutex> cerrado(reservas().candado);
    ajenos = de_otras(sistema.dispositivo);
  }
  if (sistema.libres - ajenos < necesarios) {
    throw ErrorEmpresa(texto(carpeta, necesarios, sistema.libres,
                             "No se restauró; la base de datos original vuelve a su nombre.", "restaurar ",
                             ajenos));
  }
}

void checar_espacio_para_restaurar(const RutasEmpresa& rutas, std::int64_t tamano) {
  const std::string carpeta = carpeta_de(rutas.bd);
  const std::int64_t necesarios = tamano + MARGEN_ESPACIO;
  const Sistema sistema = sistema_de(carpeta);
  if (sistema.libres < necesarios) {
    throw ErrorEmpresa(texto(carpeta, necesarios, sistema.libres, SIN_CAMBIOS, "restaurar "));
  }
}

void espacio_escribiendo(const std::string& ruta) {
  if (propia() == nullptr) return;
  const std::lock_guard<std::mutex> cerrado(reservas().candado);
  if (Reclamo* r = reclamo_de(ruta)) r->escribiendo = ruta;
}

void espacio_escrito(const std::string& ruta) {
  if (propia() == nullptr) return;
  Reservas& rs = reservas();
  const std::lock_guard<std::mutex> cerrado(rs.candado);
  Reclamo* r = reclamo_de(ruta);
  if (r == nullptr) return;
  struct stat info;
  if (::stat(ruta.c_str(), &info) == 0) r->bytes = std::max<std::int64_t>(0, r->bytes - info.st_size);
  r->escribiendo.clear();
  rs.cambio.notify_all();
}

}  // namespace sanabase
