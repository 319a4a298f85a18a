#include "util/archivos.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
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
    Fd fd = crear_archivo_nuevo(ruta, "el archivo de prueba");
    escribir_todo(fd.get(), datos, "el archivo de prueba");
  }
  EXPECT_EQ(leer_archivo(ruta), datos);

  Fd solo_lectura(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(solo_lectura);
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

TEST(Archivos, APathAsOneFileNameIsReadableAndNeverSharedByTwoPaths) {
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
  EXPECT_EQ(nombres.size(), distintas.size());
}
