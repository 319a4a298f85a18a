/*
 * Keeps two runs from working on one data folder by holding an exclusive flock on the folder's own
 * descriptor. When the lock is taken, /proc/locks is searched for the holder so that the error can
 * name its process. The lock lasts while the object keeps the descriptor open, so the object must
 * outlive the work on the folder.
 */
#include "noche/bloqueo.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/texto.h"

namespace sanabase {

long proceso_del_bloqueo(const std::string& proc_locks, unsigned mayor, unsigned menor, unsigned long inodo) {
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; waiters are listed with "->".
  for (const std::string& linea : partir(proc_locks, '\n')) {
    std::istringstream campos(linea);
    std::string numero, tipo, clase, modo, pid, archivo;
    // In a waiter's line the second field is "->", so this test drops it and only holders remain.
    if (!(campos >> numero >> tipo) || tipo != "FLOCK") continue;
    if (!(campos >> clase >> modo >> pid >> archivo)) continue;
    unsigned long ma = 0, mi = 0, in = 0;
    char resto = 0;
    // Device numbers are hexadecimal and the inode decimal: "08:01:5678" gives 8, 1 and 5678. A
    // fourth conversion would mean trailing text, and the line is skipped.
    if (std::sscanf(archivo.c_str(), "%lx:%lx:%lu%c", &ma, &mi, &in, &resto) != 3) continue;
    if (ma == mayor && mi == menor && in == inodo) return std::strtol(pid.c_str(), nullptr, 10);
  }
  return 0;
}

BloqueoCarpetaDatos::BloqueoCarpetaDatos(const std::string& ruta) : fd_(abrir_carpeta(ruta)) {
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
  // EWOULDBLOCK alone means that another holder has the lock; other errors are reported as system
  // failures.
  if (errno != EWOULDBLOCK) {
    throw std::runtime_error(texto_no_fue_posible("bloquear la carpeta de datos " + ruta, errno));
  }
  struct stat info;
  long otro = 0;
  if (::fstat(fd_.get(), &info) == 0) {
    try {
      otro = proceso_del_bloqueo(leer_archivo_completo("/proc/locks", "la lista de bloqueos"),
                                 major(info.st_dev), minor(info.st_dev), info.st_ino);
    } catch (const std::exception&) {
      // Without the list the text only lacks the process number.
    }
  }
  throw std::runtime_error("Otra ejecución de sanabase" +
                           (otro > 0 ? " (proceso " + std::to_string(otro) + ")" : std::string()) +
                           " está trabajando con la carpeta de datos " + ruta +
                           ". Esta ejecución terminó sin tocar ninguna base de datos; ejecútela de nuevo "
                           "cuando la otra termine.");
}

}  // namespace sanabase
