/*
 * Checks how a run that finds the data folder locked names the process holding it. One test takes
 * the real lock twice within this process; the other gives proceso_del_bloqueo sample lines in the
 * format of /proc/locks.
 */
#include "noche/bloqueo.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <stdexcept>

#include "test_util.h"
#include "util/archivos.h"

using namespace sanabase;

TEST(Bloqueo, TheOtherHolderIsNamedFromProcLocks) {
  CarpetaTemporal dir;
  BloqueoCarpetaDatos primero(dir.ruta());
  // A second lock from another open file description of the same folder is refused.
  try {
    BloqueoCarpetaDatos segundo(dir.ruta());
    ADD_FAILURE() << "se tomó dos veces";
  } catch (const std::runtime_error& e) {
    // The first lock is still held by this same process, so the message has to carry our own pid.
    EXPECT_EQ(std::string(e.what()),
              "Otra ejecución de sanabase (proceso " + std::to_string(::getpid()) +
                  ") está trabajando con la carpeta de datos " + dir.ruta() +
                  ". Esta ejecución terminó sin tocar ninguna base de datos; ejecútela "
                  "de nuevo cuando la otra termine.");
  }
}

TEST(Bloqueo, ProcLocksLines) {
  struct Caso {
    const char* texto;
    long pid;
  };
  // Only a held FLOCK on device 8:1, inode 5678 gives its pid; otherwise the result is 0. The last
  // row also needs a line cut short after WRITE to be skipped and a final line without a newline
  // to be read.
  const Caso casos[] = {
      {"1: FLOCK  ADVISORY  WRITE 4321 08:01:5678 0 EOF\n", 4321},
      {"1: POSIX  ADVISORY  WRITE 4321 08:01:5678 0 EOF\n", 0},   // another kind of lock
      {"1: FLOCK  ADVISORY  WRITE 4321 08:01:5679 0 EOF\n", 0},   // another file
      {"1: FLOCK  ADVISORY  WRITE 4321 fd:01:5678 0 EOF\n", 0},   // another device
      {"1: -> FLOCK  ADVISORY  WRITE 99 08:01:5678 0 EOF\n", 0},  // a waiter
      {"2: FLOCK  ADVISORY  WRITE 7 08:01:5678x 0 EOF\n", 0},     // not a file
      {"1: FLOCK  ADVISORY  WRITE\n2: FLOCK ADVISORY WRITE 12 08:01:5678 0 EOF", 12},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(proceso_del_bloqueo(c.texto, 8, 1, 5678), c.pid);
  }
}
