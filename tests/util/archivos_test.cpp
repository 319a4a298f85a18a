/*
 * Writes 1 MiB and reads it back, then tries a read-only descriptor to see how the failure is
 * reported.
 */
#include "util/archivos.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "test_util.h"
#include "util/error_sistema.h"

using namespace sanabase;

namespace {

TEST(Archivos, EscribirTodoWritesEverythingAndNamesTheTargetOnFailure) {
  CarpetaTemporal dir;
  const std::string ruta = dir.ruta() + "/datos";
  const std::string datos(1 << 20, 'x');
  {
    // The inner block closes fd before the file is read.
    Fd fd = crear_archivo_nuevo(ruta, "el archivo de prueba");
    escribir_todo(fd.get(), datos, "el archivo de prueba");
  }
  EXPECT_EQ(leer_archivo(ruta), datos);

  Fd solo_lectura(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(solo_lectura);
  // Cleared so that EBADF can only come from the next call, which returns false where
  // escribir_todo throws with the same cause in its message.
  errno = 0;
  EXPECT_FALSE(intentar_escribir_todo(solo_lectura.get(), "y"));
  EXPECT_EQ(errno, EBADF);
  try {
    escribir_todo(solo_lectura.get(), "y", "el archivo de prueba");
    ADD_FAILURE() << "a write to a read-only descriptor succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "No fue posible escribir en el archivo de prueba: " + texto_error_sistema(EBADF));
  }
  EXPECT_EQ(leer_archivo(ruta), datos);
}

}  // namespace
