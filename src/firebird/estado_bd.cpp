/*
 * Classifies a database file by looking for it on disk, attaching to it through a profile
 * registered for that path, and reading its shutdown mode. Failures that match none of the states
 * are raised.
 */
#include "firebird/estado_bd.h"

#include <ibase.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "firebird/conexion.h"
#include "firebird/firebird.h"
#include "firebird/perfiles.h"
#include "util/error_sistema.h"

namespace sanabase {

EstadoArchivoBd estado_archivo_bd(const std::string& ruta) {
  struct stat info;
  if (::lstat(ruta.c_str(), &info) != 0) {
    // Only a missing path is "ausente"; lstat does not follow links, so a dangling link goes on to
    // the attachment.
    if (errno == ENOENT) return EstadoArchivoBd::ausente;
    throw std::runtime_error("No fue posible leer los datos del archivo " + ruta + ": " +
                             texto_error_sistema(errno));
  }
  registrar_perfil_bd({"BDVerificar", "local_zts", ruta, "inet", "NONE"});
  std::optional<Conexion> conexion;
  try {
    conexion.emplace(conectar("BDVerificar"));
  } catch (const fb::Error& e) {
    // A fully shut down database refuses the attachment itself, so that state arrives here as an
    // error code.
    if (e.tiene(isc_shutdown)) return EstadoArchivoBd::fuera_de_servicio;
    if (e.tiene(isc_io_error) || e.tiene(isc_bad_db_format)) return EstadoArchivoBd::ilegible;
    throw;
  }
  auto cursor = conexion->cursor();
  cursor.ejecutar("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE");
  auto fila = cursor.primera();
  conexion->commit_y_cerrar();
  // Only mode 0 is normal service; another mode, a null or no row counts as out of service.
  const bool normal = fila && !fila->empty() && (*fila)[0] == std::optional<std::string>("0");
  return normal ? EstadoArchivoBd::en_servicio : EstadoArchivoBd::fuera_de_servicio;
}

}  // namespace sanabase
