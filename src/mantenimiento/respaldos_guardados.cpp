/*
 * Pairs the backup files on disk with the history records that tell about them. A record holds the
 * name its backup was first written under, so a file since renamed to a dated generation is found
 * by building that dated name again from the record's write time. respaldos_guardados lists the
 * files with their records, while escrito_registrado goes from one file to its recorded time.
 */
#include "mantenimiento/respaldos_guardados.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>

#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/generaciones.h"

namespace sanabase {

namespace {

// Either the backup or its copy may match, so the same search serves both folders. A record
// without a checksum or write time is passed over, since the time is what the dated name is built
// from.
bool escribio(const RegistroHistorial& r, const std::string& nuevo) {
  return (r.respaldo.respaldo == nuevo || r.respaldo.copia == nuevo) && !r.respaldo.sha256.empty() &&
         r.respaldo.escrito != 0;
}

}  // namespace

std::optional<RegistroHistorial> registro_de_respaldo(const std::vector<RegistroHistorial>& historial,
                                                      const std::string& nuevo, const std::string& ruta) {
  // Newest first: a later cycle's record wins over an earlier one that wrote the same name.
  for (auto it = historial.rbegin(); it != historial.rend(); ++it) {
    if (!escribio(*it, nuevo)) continue;
    if (ruta == nuevo) return *it;
    if (nombre_generacion(nuevo, static_cast<std::time_t>(it->respaldo.escrito)) == ruta) return *it;
  }
  return std::nullopt;
}

std::optional<std::time_t> escrito_segun_historial(const std::vector<RegistroHistorial>& historial,
                                                   const std::string& ruta) {
  const std::optional<RegistroHistorial> r = registro_de_respaldo(historial, ruta, ruta);
  if (!r) return std::nullopt;
  struct stat info;
  // Only a regular file takes the recorded time. When the record has no size, the matching name is
  // enough.
  if (::lstat(ruta.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // A file that is not the recorded one (another size) is not named after the record.
  if (r->tamano_respaldo && *r->tamano_respaldo != static_cast<std::uintmax_t>(info.st_size))
    return std::nullopt;
  return static_cast<std::time_t>(r->respaldo.escrito);
}

std::optional<std::time_t> escrito_registrado(const std::string& carpeta, const std::string& ruta) {
  try {
    return escrito_segun_historial(leer_historial(carpeta), ruta);
  } catch (const std::runtime_error&) {
    // An unreadable history costs only the name: the file's own time stands in.
    return std::nullopt;
  }
}

std::vector<RespaldoGuardado> respaldos_guardados(const std::string& nuevo,
                                                  const std::vector<RegistroHistorial>& historial) {
  std::vector<RespaldoGuardado> guardados;
  struct stat info;
  if (::lstat(nuevo.c_str(), &info) == 0) {
    // Something else under this name, such as a link or a folder, is left out without an error.
    if (S_ISREG(info.st_mode)) guardados.push_back({nuevo, registro_de_respaldo(historial, nuevo, nuevo)});
  } else if (errno != ENOENT) {
    throw std::runtime_error("No fue posible leer el archivo " + nuevo + ": " + texto_error_sistema(errno));
  }
  // A missing folder also gives ENOENT above, so it ends here as an empty list.
  if (!es_carpeta(carpeta_de(nuevo))) return guardados;
  const std::vector<std::string> fechadas = generaciones_de(nuevo);
  // The undated file goes first, then the generations in the reverse of the order generaciones_de
  // returns.
  for (auto it = fechadas.rbegin(); it != fechadas.rend(); ++it) {
    guardados.push_back({*it, registro_de_respaldo(historial, nuevo, *it)});
  }
  return guardados;
}

}  // namespace sanabase
