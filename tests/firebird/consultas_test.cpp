/*
 * Checks two queries against a real Firebird server: limpiar_lista_empresas, which keeps the
 * requested names found in the configuration database's EMPRESAS table, and
 * checar_usuarios_conectados, which lists who is attached to a database. Each test builds its own
 * data folder and must register the run's profiles before querying. The helpers filtrar and
 * usuarios wrap each call in a stdout capture, so what is printed is checked together with what is
 * returned. estado() carries the database path and the log path between calls.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "fb_fixture.h"
#include "firebird/consultas.h"
#include "firebird/perfiles.h"

namespace sanabase {
namespace {

struct Filtrado {
  std::vector<std::string> resultado;
  std::string log;
};

// Runs the filter and returns the names kept along with what it printed.
Filtrado filtrar(const std::vector<std::string>& lista) {
  testing::internal::CaptureStdout();
  Filtrado f;
  try {
    f.resultado = limpiar_lista_empresas(lista);
  } catch (...) {
    // Ends the capture before the exception goes on; gtest allows one stdout capture at a time, so
    // the next CaptureStdout would abort. The text itself is lost with f.
    f.log = testing::internal::GetCapturedStdout();
    throw;
  }
  f.log = testing::internal::GetCapturedStdout();
  return f;
}

// The longest name that is still kept; the tests add one character to get a name that must be
// refused.
const std::string NOMBRE_30(30, 'N');

TEST(FiltroEmpresas, KeepsKnownNamesAndLogsTheRest) {
  test::CarpetaDatos datos({"ACME", "O'Brien", "Beta", NOMBRE_30}, {}, 0);
  test::registrar_perfiles_de_la_corrida(datos.ruta_config());

  // The result follows the order requested, not the order of the rows: Beta was stored after ACME
  // but comes first.
  auto todas = filtrar({"Beta", "ACME", "O'Brien", NOMBRE_30});
  EXPECT_EQ(todas.resultado, (std::vector<std::string>{"Beta", "ACME", "O'Brien", NOMBRE_30}));
  EXPECT_EQ(todas.log, "");
  EXPECT_EQ(filtrar({}).resultado, std::vector<std::string>{});

  const std::string largo_200(200, 'x');
  const std::string largo_enorme(40000, 'y');
  // Names that must match no row: too long by one character or by thousands, empty, with a leading
  // blank, with quotes that would change an SQL text built by joining, and with a byte that is not
  // UTF-8. None may stop the names after it: Beta, in the middle, is still kept.
  auto f = filtrar({"ACME", "X", "O'Brien", "", " Beta", NOMBRE_30 + "N", largo_200, "Beta", "' OR ''='",
                    largo_enorme, "Compa\xf1ia"});
  EXPECT_EQ(f.resultado, (std::vector<std::string>{"ACME", "O'Brien", "Beta"}));
  // The lookup keeps the blank of " Beta", and the line names it, which the eye would miss.
  EXPECT_EQ(f.log, "  " + mensaje_ignorar_empresas() +
                       "\n  X\n  \n  \" Beta\" (el nombre tiene espacios al principio; quítelos de "
                       "EMPRESAS_SELECCIONADAS)\n  " +
                       NOMBRE_30 + "N\n  " + largo_200 + "\n  ' OR ''='\n  " + largo_enorme +
                       "\n  Compa\xf1ia\n  \n");
}

TEST(FiltroEmpresas, ComparesTextsInTheColumnsCharacterSet) {
  test::CarpetaDatos datos({"Compañía"}, {}, 0);
  test::registrar_perfiles_de_la_corrida(datos.ruta_config());
  // The accents count: Compania is not Compañía.
  EXPECT_EQ(filtrar({"Compañía", "Compania"}).resultado, std::vector<std::string>{"Compañía"});

  // The same name stored in Latin-1 by an ERP whose column is ISO8859_1.
  test::ejecutar_sql(datos.ruta_config(), "DROP TABLE EMPRESAS");
  test::ejecutar_sql(datos.ruta_config(),
                     "CREATE TABLE EMPRESAS (NOMBRE_CORTO VARCHAR(30) CHARACTER SET ISO8859_1)");
  test::ejecutar_sql(datos.ruta_config(), "INSERT INTO EMPRESAS VALUES (_ISO8859_1 x'436F6D7061F1ED61')");
  test::ejecutar_sql(datos.ruta_config(), "INSERT INTO EMPRESAS VALUES ('ACME')");
  // "€" has no place in ISO8859_1: that name matches no row, and the names after it are still counted.
  const std::string largo(31, 'x');
  // largo has 31 characters for a column of 30. Compañía goes in and comes back in UTF-8 although
  // the column stores it in Latin-1.
  auto f = filtrar({"Compania", "BETA€", "Compañía", largo, "ACME"});
  EXPECT_EQ(f.resultado, (std::vector<std::string>{"Compañía", "ACME"}));
  EXPECT_EQ(f.log, "  " + mensaje_ignorar_empresas() + "\n  Compania\n  BETA€\n  " + largo + "\n  \n");
}

TEST(FiltroEmpresas, ConnectionAndCountFailures) {
  test::CarpetaDatos datos({"ACME"}, {}, 0);
  // A connection that cannot be opened is not caught by the filter: the exception comes out and
  // names the file.
  test::registrar_perfiles_de_la_corrida(datos.ruta() + "/no-existe.fdb");
  std::string log;
  try {
    filtrar({"ACME"});
    ADD_FAILURE() << "sin falla";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no-existe.fdb"), std::string::npos) << e.what();
  }

  // A count that fails ends the filter, and the log names the failure and every name left out.
  test::registrar_perfiles_de_la_corrida(datos.ruta_config());
  test::ejecutar_sql(datos.ruta_config(), "DROP TABLE EMPRESAS");
  auto f = filtrar({"ACME", "B"});
  EXPECT_EQ(f.resultado, std::vector<std::string>{});
  // The message built with no failure detail serves as the fixed start of the log; the server's
  // own text follows it, so the log is checked by its start and its end.
  const std::string inicio = "  " + mensaje_error_filtro_empresas("ACME", "");
  const std::string fin = "\n  " + mensaje_empresas_omitidas() + "\n  ACME\n  B\n  \n";
  EXPECT_EQ(f.log.rfind(inicio, 0), 0u) << f.log;
  // Guards the next line: the sizes are unsigned, and a log shorter than fin would wrap the
  // subtraction.
  ASSERT_GE(f.log.size(), fin.size());
  EXPECT_EQ(f.log.substr(f.log.size() - fin.size()), fin) << f.log;
  EXPECT_NE(f.log.find("EMPRESAS"), std::string::npos) << f.log;
}

// Only the count is caught: a log file that cannot be written ends the run, not the names.
TEST(FiltroEmpresas, AnUnwritableLogDoesNotSwallowTheNames) {
  test::CarpetaDatos datos({"ACME"}, {}, 0);
  test::registrar_perfiles_de_la_corrida(datos.ruta_config());
  estado().ruta_log_file = datos.ruta() + "/no-existe/x.log";
  try {
    // X is unknown, so the filter has to write to the log, and the folder of that file does not
    // exist.
    filtrar({"ACME", "X", "Y"});
    ADD_FAILURE() << "sin falla";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no-existe/x.log"), std::string::npos) << e.what();
  }
  // estado() outlives the test, and a later log() would otherwise fail on this path.
  estado().ruta_log_file.clear();
}

std::string ejecutable_propio() {
  char ruta[4096];
  ssize_t n = ::readlink("/proc/self/exe", ruta, sizeof ruta);
  // readlink adds no closing zero, so the length comes from n.
  return n > 0 ? std::string(ruta, n) : "";
}

// Asks about one database and also checks that the query prints nothing.
std::pair<bool, std::vector<std::string>> usuarios(const std::string& ruta_bd) {
  estado().ruta_bd_shutdown = ruta_bd;
  testing::internal::CaptureStdout();
  auto r = checar_usuarios_conectados();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  return r;
}

TEST(UsuariosConectados, OnlyThoseForeignToTheServerAndTheProgram) {
  test::CarpetaDatos datos({}, {"ACME", "BETA"}, 10);
  test::registrar_perfiles_de_la_corrida(datos.ruta_config());
  using Resultado = std::pair<bool, std::vector<std::string>>;

  EXPECT_EQ(usuarios(datos.ruta_bd("ACME")), (Resultado{false, {}}));

  const std::string entrada =
      "Usuario: " + test::credenciales_sysdba().user + " - Proceso: " + ejecutable_propio() + ",";
  // The server shows the user in upper case.
  std::string esperada = entrada;
  // Position 9 is where the name starts, after the 9 characters of "Usuario: ". For a user sysdba,
  // positions 9 to 14 become SYSDBA and the process path keeps its case.
  for (std::size_t i = 9; i < 9 + test::credenciales_sysdba().user.size(); ++i)
    esperada[i] = std::toupper(esperada[i]);
  {
    test::ConexionAbierta una(datos.ruta_bd("ACME"));
    test::ConexionAbierta otra(datos.ruta_bd("ACME"));
    // Two connections of one process give two equal entries; they are not merged. The query's own
    // connection is not listed.
    EXPECT_EQ(usuarios(datos.ruta_bd("ACME")), (Resultado{true, {esperada, esperada}}));
    // Each call asks about the database of its own moment.
    EXPECT_EQ(usuarios(datos.ruta_bd("BETA")), (Resultado{false, {}}));
    una.cerrar();
    EXPECT_EQ(usuarios(datos.ruta_bd("ACME")), (Resultado{true, {esperada}}));
  }
  // A database that does not exist counts as having nobody attached, and nothing is thrown.
  EXPECT_EQ(usuarios(datos.ruta() + "/no-existe.fdb"), (Resultado{false, {}}));
}

}  // namespace
}  // namespace sanabase
