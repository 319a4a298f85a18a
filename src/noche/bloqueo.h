// One run at a time per data folder: an exclusive lock on the data folder itself, which the
// kernel releases when the process ends however it ends.
#pragma once

#include <string>

#include "util/descriptor.h"

namespace sanabase {

class BloqueoCarpetaDatos {
 public:
  // Takes the lock without waiting; fails with a text naming the other run's process when it is
  // taken.
  explicit BloqueoCarpetaDatos(const std::string& ruta_dir_datos);

 private:
  Fd fd_;
};

// The process that holds a lock (flock) on the file `dispositivo`:`inodo`, per a /proc/locks
// text; 0 when none is listed.
long proceso_del_bloqueo(const std::string& proc_locks, unsigned mayor, unsigned menor, unsigned long inodo);

}  // namespace sanabase
