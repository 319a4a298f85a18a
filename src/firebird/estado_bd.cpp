#include "firebird/estado_bd.h"

#include <ibase.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "firebird/consulta_limitada.h"
#include "firebird/firebird.h"
#include "firebird/perfiles.h"
#include "util/error_sistema.h"

namespace sanabase {

namespace {

// Whether there is a file at `ruta` (a link counts: the server would follow it).
bool hay_archivo(const std::string& ruta) {
  struct stat info;
  if (::lstat(ruta.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  throw std::runtime_error("No fue posible leer los datos del archivo " + ruta + ": " +
                           texto_error_sistema(errno));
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

}  // namespace sanabase
