// Each cycle's own context: what a cycle changes in it stays its own and goes with it.
#include "ejecucion/contexto_ciclo.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "ejecucion/estado.h"
#include "ejecucion/registro.h"
#include "firebird/perfiles.h"
#include "suite_pura.h"

using namespace sanabase;

SUITE_PURA(ContextoCiclo);

namespace {

// A piece of a layer above, counting how many stand.
int g_vivas = 0;
struct Marca {
  Marca() { ++g_vivas; }
  ~Marca() { --g_vivas; }
  std::string empresa;
};
const PiezaDeCiclo<Marca> g_marca;

}  // namespace

TEST(ContextoCiclo, TwoCyclesSideBySideShareNothingAndLeaveTheRunAsItWas) {
  estado().empresa = "";
  estado().ruta_dir_log_file = "/corrida";
  std::string bloques[2];
  bool otro_perfil_visto[2] = {true, true};
  auto ciclo = [&](int i, const std::string& empresa) {
    ContextoCiclo c(estado(), static_cast<std::size_t>(i), true, nullptr);
    EXPECT_EQ(estado().ruta_dir_log_file, "/corrida");
    estado().empresa = empresa;
    g_marca.actual()->empresa = empresa;
    registrar_perfil_bd({"BDOptimizar", "local_zts", "/" + empresa + ".fdb", "inet", "NONE"});
    log("Optimización de " + estado().empresa + ":", 0, true);
    // Long enough that both cycles stand at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(estado().empresa, empresa);
    EXPECT_EQ(g_marca.actual()->empresa, empresa);
    otro_perfil_visto[i] = perfil_bd("BDOptimizar").database != "/" + empresa + ".fdb";
    bloques[i] = c.bloque;
  };
  std::thread a(ciclo, 0, "ACME");
  std::thread b(ciclo, 1, "BETA");
  a.join();
  b.join();
  EXPECT_EQ(bloques[0], "Optimización de ACME:\n");
  EXPECT_EQ(bloques[1], "Optimización de BETA:\n");
  EXPECT_FALSE(otro_perfil_visto[0]);
  EXPECT_FALSE(otro_perfil_visto[1]);
  // Nothing of theirs is left: the run's state, profiles and pieces are as before.
  EXPECT_EQ(estado().empresa, "");
  EXPECT_EQ(g_marca.actual(), nullptr);
  EXPECT_EQ(g_vivas, 0);
  EXPECT_THROW(perfil_bd("BDOptimizar"), std::runtime_error);
}

TEST(ContextoCiclo, ACycleWhoseLogIsNotHeldWritesItStraight) {
  estado().ruta_log_file = "";
  testing::internal::CaptureStdout();
  std::string bloque;
  {
    ContextoCiclo c(estado(), 0, false, nullptr);
    log("Optimización de ACME:", 0, true);
    bloque = c.bloque;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Optimización de ACME:\n");
  EXPECT_EQ(bloque, "");
}
