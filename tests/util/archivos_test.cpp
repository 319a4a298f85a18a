/*
 * Checks the file helpers by their effects on disk and by their exact messages: writing a whole
 * buffer to a descriptor, moving a finished file to its final name by way of a reserve file, and
 * turning a path into a single file name. The first two work in a temporary folder, and after each
 * refused call the files are read again to show that nothing was altered.
 */
#include "util/archivos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "test_util.h"
#include "util/error_sistema.h"

using namespace sanabase;

namespace {

TEST(Archivos, EscribirTodoWritesEverythingAndNamesTheTargetOnFailure) {
  CarpetaTemporal dir;
  const std::string ruta = dir.ruta() + "/datos";
  const std::string datos(1 << 20, 'x');
  {
    // The inner block ends the life of the descriptor before the file is read back.
    Fd fd = crear_archivo_nuevo(ruta, "el archivo de prueba");
    escribir_todo(fd.get(), datos, "el archivo de prueba");
  }
  EXPECT_EQ(leer_archivo(ruta), datos);

  Fd solo_lectura(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(solo_lectura);
  // Cleared so that the EBADF checked below can only come from this call. A descriptor opened
  // read-only refuses writes whatever the user's permissions, so the test also holds for root.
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

// The file takes the name with its own inode; the reserve stays, empty, closed to everyone and
// linked once; a name already taken, or a reserve that is something else, leaves every file as it was.
TEST(Archivos, DarNombreTrasReservaLeavesTheReserveAndNeverTakesAnOccupiedName) {
  CarpetaTemporal dir;
  const std::string origen = dir.ruta() + "/.restaurada", destino = dir.ruta() + "/ACME.fdb",
                    reserva = dir.ruta() + "/.reserva";
  escribir_archivo(origen, "base");
  struct stat de_origen, info;
  ASSERT_EQ(::stat(origen.c_str(), &de_origen), 0);
  dar_nombre_tras_reserva(origen, destino, reserva, std::chrono::milliseconds(1));
  ASSERT_EQ(::stat(destino.c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, de_origen.st_ino);
  EXPECT_FALSE(existe(origen));
  ASSERT_EQ(::stat(reserva.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);
  EXPECT_EQ(info.st_mode & 07777, 0u);
  EXPECT_EQ(info.st_nlink, 1u);

  // Again, with the reserve already there: the same reserve serves.
  const ino_t de_reserva = info.st_ino;
  // Moving the file back frees destino; without this the second call would meet an occupied name,
  // which is the case tried further down.
  ASSERT_EQ(::rename(destino.c_str(), origen.c_str()), 0);
  dar_nombre_tras_reserva(origen, destino, reserva, std::chrono::milliseconds(1));
  ASSERT_EQ(::stat(reserva.c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, de_reserva);
  EXPECT_EQ(leer_archivo(destino), "base");

  escribir_archivo(origen, "otra");
  EXPECT_EQ(
      fallo_de([&] { dar_nombre_tras_reserva(origen, destino, reserva, std::chrono::milliseconds(1)); }),
      "No fue posible renombrar el archivo " + origen + " a " + destino + ": " + texto_error_sistema(EEXIST));
  EXPECT_EQ(leer_archivo(destino), "base");
  EXPECT_EQ(leer_archivo(origen), "otra");

  const std::string falsa = dir.ruta() + "/.falsa", libre = dir.ruta() + "/BETA.fdb";
  // A single byte already rules this file out as the empty reserve, and the refusal has to come
  // before origen is moved or libre appears.
  escribir_archivo(falsa, "x");
  EXPECT_EQ(fallo_de([&] { dar_nombre_tras_reserva(origen, libre, falsa, std::chrono::milliseconds(1)); }),
            "El archivo " + falsa + " no es la reserva vacía y sin permisos que se esperaba; no se usó.");
  EXPECT_FALSE(existe(libre));
  EXPECT_EQ(leer_archivo(origen), "otra");
}

}  // namespace

TEST(Archivos, APathAsOneFileNameIsReadableAndNeverSharedByTwoPaths) {
  // A slash between names becomes "-", and any other byte outside letters, digits and dots becomes
  // "_" with its two hex digits: "-" gives _2d, a blank _20, and ñ, two bytes in UTF-8, _c3_b1. A
  // dot is kept within a name, as in v1.0, but escaped at its start.
  const std::pair<const char*, const char*> casos[] = {
      {"/srv/zentrasis/datos", "srv-zentrasis-datos"},
      {"/srv//zentrasis/./datos/", "srv-zentrasis-datos"},  // the same folder, spelt otherwise
      {"/srv/zentrasis-2/datos", "srv-zentrasis_2d2-datos"},
      {"/srv/zentrasis_2/datos", "srv-zentrasis_5f2-datos"},
      {"/srv/a b/.oculto/v1.0", "srv-a_20b-_2eoculto-v1.0"},
      {"/srv/año", "srv-a_c3_b1o"},
      {"/", "-"},
  };
  for (const auto& [ruta, nombre] : casos) EXPECT_EQ(nombre_de_ruta(ruta), nombre) << ruta;
  // Paths that a plainer rule ('/' as '-' or '_', other bytes dropped) would give one name.
  const std::vector<std::string> distintas = {"/a/b",   "/a-b", "/a_b", "/a/-b",
                                              "/a_2db", "/ab",  "/a:b", "/a\\b"};
  std::set<std::string> nombres;
  for (const std::string& r : distintas) {
    const std::string n = nombre_de_ruta(r);
    EXPECT_EQ(n.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_"),
              std::string::npos)
        << n;
    nombres.insert(n);
  }
  // The underscore has to be escaped too: /a-b gives a_2db, and /a_2db would give the same if its
  // own underscore did not become _5f. Any such clash would leave fewer names than paths.
  EXPECT_EQ(nombres.size(), distintas.size());
}
