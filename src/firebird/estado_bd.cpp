#include "firebird/estado_bd.h"

#include <fcntl.h>
#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "firebird/consulta_limitada.h"
#include "firebird/firebird.h"
#include "firebird/perfiles.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"

namespace sanabase {

namespace {

// Whether there is a file at `ruta` (a link counts: the server would follow it).
bool hay_archivo(const std::string& ruta) {
  struct stat info;
  if (::lstat(ruta.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  throw std::runtime_error(texto_no_fue_posible("leer los datos del archivo " + ruta, errno));
}

// MON$SHUTDOWN_MODE, as the administrator attached to the file through the server reads it.
int leer_modo(const std::string& ruta) {
  registrar_perfil_bd({"BDVerificar", "local_zts", ruta, "inet", "NONE"});
  const auto fila = primera_fila_con_limite("BDVerificar", "SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE");
  if (!fila || fila->empty() || !(*fila)[0]) {
    throw std::runtime_error("El servidor no informó el modo de cierre de la base de datos " + ruta + ".");
  }
  return std::stoi(*(*fila)[0]);
}

}  // namespace

std::optional<std::string> base_sin_identidad(const std::string& inexistente) {
  if (hay_archivo(inexistente)) {
    throw std::runtime_error(
        "No fue posible preguntar al servidor por un archivo que no existe: " + inexistente + " existe.");
  }
  registrar_perfil_bd({"BDSinIdentidad", "local_zts", inexistente, "inet", "NONE"});
  try {
    const auto fila = primera_fila_con_limite(
        "BDSinIdentidad", "SELECT TRIM(CAST(MON$DATABASE_NAME AS VARCHAR(1000))) FROM MON$DATABASE");
    return fila && !fila->empty() && (*fila)[0] ? *(*fila)[0] : "(sin nombre)";
  } catch (const fb::Error& e) {
    if (e.tiene(isc_io_error)) return std::nullopt;
    throw;
  }
}

EstadoArchivoBd estado_archivo_bd(const std::string& ruta) {
  if (!hay_archivo(ruta)) return EstadoArchivoBd::ausente;
  try {
    return leer_modo(ruta) == 0 ? EstadoArchivoBd::en_servicio : EstadoArchivoBd::fuera_de_servicio;
  } catch (const fb::Error& e) {
    if (e.tiene(isc_shutdown)) return EstadoArchivoBd::fuera_de_servicio;
    if (e.tiene(isc_io_error) || e.tiene(isc_bad_db_format)) return EstadoArchivoBd::ilegible;
    throw;
  }
}

int sesiones_en(const std::string& ruta) {
  registrar_perfil_bd({"BDVerificar", "local_zts", ruta, "inet", "NONE"});
  const auto fila = primera_fila_con_limite(
      "BDVerificar",
      "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION AND "
      "MON$SYSTEM_FLAG = 0");
  if (!fila || fila->empty() || !(*fila)[0]) {
    throw std::runtime_error("El servidor no informó las sesiones de la base de datos " + ruta + ".");
  }
  return std::stoi(*(*fila)[0]);
}

std::optional<int> modo_apagado(const std::string& ruta) {
  if (!hay_archivo(ruta)) return std::nullopt;
  try {
    return leer_modo(ruta);
  } catch (const fb::Error& e) {
    if (e.tiene(isc_shutdown)) return 3;
    throw;
  }
}

const char* texto_modo_apagado(int modo) {
  static const char* const MODOS[] = {"", "multiusuario", "de un solo usuario", "total"};
  return MODOS[modo % 4];
}

namespace {

// The fields of the header page that the program reads, from the file itself.
struct CabeceraBd {
  unsigned tamano_pagina = 0;
  std::uint32_t siguiente_transaccion = 0;
  int modo_apagado = 0;  // 0 to 3 as modo_apagado
};

// The header page: its 16-byte page header (type 1 first), then the page size, the ODS version
// (ODS 12 with Firebird's flag, 0x800C), five counters (the fifth, hdr_next_transaction, at byte
// 36), and at byte 42 the flags, whose bits 0x1080 hold the shutdown mode. Written in the machine's
// order, little-endian here. nullopt when the file cannot be read or is not a database of ODS 12.
std::optional<CabeceraBd> leer_cabecera(const std::string& ruta) {
  constexpr unsigned char TIPO_CABECERA = 1;
  constexpr unsigned ODS_12 = 0x800C;
  constexpr unsigned MASCARA_APAGADO = 0x1080, APAGADO_MULTI = 0x80, APAGADO_COMPLETO = 0x1000,
                     APAGADO_UNICO = 0x1080;
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  unsigned char cabecera[44];
  struct stat info;
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      ::pread(fd.get(), cabecera, sizeof cabecera, 0) != static_cast<ssize_t>(sizeof cabecera)) {
    return std::nullopt;
  }
  const auto palabra = [&](std::size_t en) {
    return static_cast<unsigned>(cabecera[en] | cabecera[en + 1] << 8);
  };
  if (cabecera[0] != TIPO_CABECERA || palabra(18) != ODS_12) return std::nullopt;
  CabeceraBd c;
  c.tamano_pagina = palabra(16);
  c.siguiente_transaccion = palabra(36) | static_cast<std::uint32_t>(palabra(38)) << 16;
  switch (palabra(42) & MASCARA_APAGADO) {
    case APAGADO_MULTI:
      c.modo_apagado = 1;
      break;
    case APAGADO_UNICO:
      c.modo_apagado = 2;
      break;
    case APAGADO_COMPLETO:
      c.modo_apagado = 3;
      break;
  }
  return c;
}

}  // namespace

std::optional<int> modo_apagado_en_cabecera(const std::string& ruta) {
  if (const auto c = leer_cabecera(ruta)) return c->modo_apagado;
  return std::nullopt;
}

unsigned tamano_pagina(const std::string& ruta_bd) {
  const auto c = leer_cabecera(ruta_bd);
  return c ? c->tamano_pagina : 0;
}

std::optional<std::uint32_t> siguiente_transaccion(const std::string& ruta_bd) {
  if (const auto c = leer_cabecera(ruta_bd)) return c->siguiente_transaccion;
  return std::nullopt;
}

}  // namespace sanabase
