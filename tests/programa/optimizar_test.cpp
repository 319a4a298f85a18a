// Whole runs of the program against the local server, for what the run driver ties together: the
// log file of runs that share a log folder, and the company filter ahead of the cycles.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "fb_fixture.h"
#include "test_util.h"

namespace sanabase {
namespace {

namespace fs = std::filesystem;

// A configuration file for the companies of a data folder; no recipients, so no mail.
std::string configuracion(const std::string& carpeta, const std::string& datos, const std::string& empresas) {
  const std::string ruta = carpeta + "/optimizar.conf";
  test::escribir_archivo(
      ruta, "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\nEMPRESAS_SELECCIONADAS=" + empresas +
                "\nRUTA_CONEX=" + datos +
                "\nRUTA_GBAK=/usr/bin/gbak\n"
                "RUTA_SYSDBA_PASSWORD=/etc/firebird/3.0/SYSDBA.password\nDESTINATARIOS=\n");
  return ruta;
}

std::vector<std::string> archivos_log(const std::string& carpeta) {
  std::vector<std::string> nombres;
  for (const auto& e : fs::directory_iterator(carpeta)) nombres.push_back(e.path().string());
  return nombres;
}

// Two data folders, one log folder, both runs started at the top of the same second: both do their
// work and the one log file holds everything each printed (interleaved, as the runs wrote it).
TEST(Optimizar, TwoRunsInTheSameSecondShareTheLogFolderAndBothDoTheirWork) {
  test::CarpetaDatos acme({"ACME"}, 100);
  test::CarpetaDatos beta({"BETA"}, 100);
  test::CarpetaTemporal aux;
  fs::create_directories(aux.ruta() + "/a");
  fs::create_directories(aux.ruta() + "/b");
  const std::string conf_acme = configuracion(aux.ruta() + "/a", acme.ruta(), "ACME");
  const std::string conf_beta = configuracion(aux.ruta() + "/b", beta.ruta(), "BETA");
  // A loaded machine may still cross a second between the two starts; then the round is repeated.
  for (int ronda = 1; ronda <= 3; ++ronda) {
    SCOPED_TRACE(ronda);
    const std::string logs = aux.ruta() + "/logs" + std::to_string(ronda);
    fs::create_directories(logs);
    const auto ahora = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(ahora) +
                                  std::chrono::milliseconds(50));
    auto una = std::async(std::launch::async, [&] { return test::correr_sanabase({conf_acme, logs}); });
    auto otra = std::async(std::launch::async, [&] { return test::correr_sanabase({conf_beta, logs}); });
    const test::Resultado ra = una.get(), rb = otra.get();
    const auto archivos = archivos_log(logs);
    if (archivos.size() == 2 && ronda < 3) continue;
    ASSERT_EQ(archivos.size(), 1u);
    EXPECT_EQ(ra.status, 0) << ra.salida;
    EXPECT_EQ(rb.status, 0) << rb.salida;
    for (const auto* r : {&ra, &rb}) {
      EXPECT_TRUE(contiene(r->salida, "1 bases de datos se optimizaron correctamente.\n")) << r->salida;
    }
    EXPECT_TRUE(contiene(ra.salida, "Optimización de ACME:\n")) << ra.salida;
    EXPECT_TRUE(contiene(rb.salida, "Optimización de BETA:\n")) << rb.salida;
    EXPECT_TRUE(fs::is_regular_file(acme.ruta() + "/ACME_ANT_TEMP_ZTS.fdb"));
    EXPECT_TRUE(fs::is_regular_file(beta.ruta() + "/BETA_ANT_TEMP_ZTS.fdb"));
    // Each run writes the same text to standard output and to the file: nothing of either was lost.
    const std::string log = test::leer_archivo(archivos[0]);
    EXPECT_EQ(log.size(), ra.salida.size() + rb.salida.size()) << log;
    EXPECT_TRUE(contiene(log, "Optimización de ACME:\n")) << log;
    EXPECT_TRUE(contiene(log, "Optimización de BETA:\n")) << log;
    break;
  }
}

// An ERP whose EMPRESAS.NOMBRE_CORTO is ISO8859_1: a selected name with a character outside it is
// an unknown company, and the names after it are still processed.
TEST(Optimizar, ANameTheCompanyColumnCannotHoldIsIgnoredAndTheOthersRun) {
  test::CarpetaTemporal datos;
  test::correr_make_data_folder(
      {datos.ruta(), "--empresas", "ACME", "--filas", "100", "--juego-nombres", "ISO8859_1"});
  test::CarpetaTemporal aux;
  const test::Resultado r =
      test::correr_sanabase({configuracion(aux.ruta(), datos.ruta(), "BETA€,ACME"), aux.ruta()});
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(
      contiene(r.salida,
               "  El proceso ignoró las siguientes empresas debido a que ya no existen en la Administración "
               "del Sistema.\n  BETA€\n  \nOptimización de ACME:\n"))
      << r.salida;
  const std::string fin = "\n1 bases de datos se optimizaron correctamente.\n";
  ASSERT_GE(r.salida.size(), fin.size());
  EXPECT_EQ(r.salida.substr(r.salida.size() - fin.size()), fin) << r.salida;
}

}  // namespace
}  // namespace sanabase
