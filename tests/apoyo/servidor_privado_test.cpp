// The private server is a server of the test's own: it can be killed and restarted, and the host's
// server never sees the test's databases.
#include "servidor_privado.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "fb_fixture.h"

TEST(ServidorPrivado, IsTheTestsOwnAndCanBeKilledAndStartedAgain) {
  if (!en_servidor_privado()) {
    ASSERT_EQ(0, correr_en_servidor_privado());
    return;
  }
  CarpetaDatos datos({"ACME"}, 10);
  EXPECT_EQ(10, contar_filas(datos.ruta_bd("ACME")));
  // The guardian first, or it starts the server again at once. Only this namespace's are seen.
  ASSERT_EQ(0, std::system("pkill -KILL -x fbguard"));
  ASSERT_EQ(0, kill(pid_servidor(), SIGKILL));
  EXPECT_NE("", fallo_de([&] { contar_filas(datos.ruta_bd("ACME")); }));
  ASSERT_EQ(0, std::system(("bash " + std::string(SANABASE_TESTS_DIR) + "/../scripts/firebird-up").c_str()));
  EXPECT_EQ(10, contar_filas(datos.ruta_bd("ACME")));
}
