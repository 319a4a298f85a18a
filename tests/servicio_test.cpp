/*
 * Compares the server's list of open databases with a connection that the test opens and closes,
 * and checks the error raised for a wrong password.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "dbserver/servicio.h"
#include "fb_fixture.h"
#include "sanabase/run_state.h"

using namespace sanabase;

TEST(Servicio, TheServerReportsTheDatabasesItHasOpen) {
  CarpetaDatos datos({"ACME"});
  registrar_perfiles_de_la_corrida(datos.ruta_config());
  const std::string bd = datos.ruta_bd("ACME");

  auto abierta = std::make_unique<ConexionAbierta>(bd);
  auto bases = bases_en_uso_por_servidor();
  EXPECT_NE(std::find(bases.begin(), bases.end(), bd), bases.end());
  // While abierta lives, the wait must give up after 300 ms; once it is reset, the same wait must
  // succeed.
  EXPECT_FALSE(esperar_bases_libres({bd}, std::chrono::milliseconds(300)));

  abierta.reset();
  EXPECT_TRUE(esperar_bases_libres({bd}, std::chrono::seconds(10)));

  estado().db_pass = "no-es-esta";
  try {
    bases_en_uso_por_servidor();
    ADD_FAILURE() << "sin error con una contraseña equivocada";
  } catch (const std::runtime_error& e) {
    // The error may say what was asked, but not the password.
    EXPECT_EQ(std::string(e.what()).find("no-es-esta"), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("qué bases de datos tiene abiertas"), std::string::npos);
  }
}
