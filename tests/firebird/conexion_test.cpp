/*
 * Runs connections and cursors against a live Firebird server, on databases that CarpetaDatos sets
 * up for each test. Some tests connect straight to a database path; the others register a server
 * profile and a database profile and then call conectar with the database profile's name. The
 * registering calls without arguments take their values from the global run state at that moment,
 * so the order of changing the state, registering and connecting decides which database and
 * password are used. Failures are compared as text through mensaje_de.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "ejecucion/estado.h"
#include "fb_fixture.h"
#include "firebird/conexion.h"
#include "firebird/perfiles.h"

namespace sanabase {
namespace {

// Returns the text of the exception f raises, or "" when f ends normally, so comparing with ""
// tells success from failure. Only types derived from std::exception are caught; anything else
// goes on to the test framework.
std::string mensaje_de(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(Conexion, ValuesRowsAndCursors) {
  test::CarpetaDatos datos({}, {"ACME"}, 3);
  const std::string bd = datos.ruta_bd("ACME");
  test::ejecutar_sql(bd,
                     "CREATE TABLE T (N INTEGER, D NUMERIC(9,2), S VARCHAR(20), C CHAR(4), "
                     "B BLOB SUB_TYPE TEXT, F DATE)");
  // All values travel as text and the server converts them to the column types. They come back in
  // the column's form: -3.5 in NUMERIC(9,2) reads "-3.50", and "ab" in CHAR(4) is padded to "ab
  // ".
  test::ejecutar_sql(bd, "INSERT INTO T VALUES (?, ?, ?, ?, ?, ?)",
                     {"42", "-3.5", "x'y", "ab", "texto largo", "2024-02-29"});
  auto c = test::conectar_prueba(bd);
  auto cursor = c.cursor();
  // std::nullopt binds NULL, and the columns left out of the INSERT are NULL as well, so this row
  // must read as nullopt everywhere but in S. It is read first because "nulo" sorts before "x'y".
  cursor.ejecutar_valores("INSERT INTO T (N, S) VALUES (?, ?)", {std::nullopt, Valor("nulo")});
  cursor.ejecutar("SELECT S, N, D, C, B, F FROM T ORDER BY S");
  auto fila = cursor.siguiente();
  ASSERT_TRUE(fila);
  EXPECT_EQ(*fila, (Fila{"nulo", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
  fila = cursor.siguiente();
  ASSERT_TRUE(fila);
  EXPECT_EQ(*fila, (Fila{"x'y", "42", "-3.50", "ab  ", "texto largo", "2024-02-29"}));
  // Asked twice on purpose: reading past the last row must keep answering "no row" rather than
  // fail the second time.
  EXPECT_FALSE(cursor.siguiente());
  EXPECT_FALSE(cursor.siguiente());

  // Two cursors interleaved on one connection, the same statement run again with other values.
  auto otro = c.cursor();
  cursor.ejecutar("SELECT ID FROM DATOS WHERE ID >= ? ORDER BY ID", {"2"});
  otro.ejecutar("SELECT COUNT(*) FROM DATOS");
  // The reads of otro fall between the two rows of cursor, which must keep its own place and go on
  // from 2 to 3.
  EXPECT_EQ(cursor.siguiente(), Fila{"2"});
  EXPECT_EQ(otro.primera(), Fila{"3"});
  EXPECT_EQ(otro.siguiente(), std::nullopt);
  EXPECT_EQ(cursor.siguiente(), Fila{"3"});
  // The former run has given its two rows but has not yet reported its end, so executing again
  // must also discard a result that is still open.
  cursor.ejecutar("SELECT ID FROM DATOS WHERE ID >= ? ORDER BY ID", {"3"});
  EXPECT_EQ(cursor.primera(), Fila{"3"});
  cursor.ejecutar("SELECT ID FROM DATOS WHERE ID > 99");
  EXPECT_EQ(cursor.primera(), std::nullopt);

  const std::string error = mensaje_de([&] { cursor.ejecutar("SELECT NADA FROM DATOS"); });
  EXPECT_NE(error.find("Column unknown"), std::string::npos) << error;
  // A value the server cannot convert fails when the row is read at the latest.
  EXPECT_NE(mensaje_de([&] {
              cursor.ejecutar("SELECT ID FROM DATOS WHERE ID = ?", {"no es número"});
              cursor.primera();
            }),
            "");
  c.commit_y_cerrar();
  EXPECT_FALSE(c.abierta());
  // Once the connection is closed, both a cursor made earlier and a request for a new one must
  // raise an error.
  EXPECT_NE(mensaje_de([&] { cursor.ejecutar("SELECT 1 FROM RDB$DATABASE"); }), "");
  EXPECT_NE(mensaje_de([&] { c.cursor(); }), "");
  EXPECT_EQ(test::contar_filas(bd), 3);
}

TEST(Conexion, CommitKeepsAndTheDestructorUndoes) {
  test::CarpetaDatos datos({}, {"ACME"}, 0);
  const std::string bd = datos.ruta_bd("ACME");
  {
    // Locals are destroyed in reverse order, so movida, which now owns the connection, goes first
    // and cursor is destroyed after it. Ending this way has to roll the insert back, hence the
    // count of 0 below.
    auto c = test::conectar_prueba(bd);
    auto cursor = c.cursor();
    cursor.ejecutar("INSERT INTO DATOS VALUES (1, 'sin commit')");
    // The cursor outlives its connection, which is dropped without commit.
    Conexion movida = std::move(c);
  }
  EXPECT_EQ(test::contar_filas(bd), 0);
  {
    auto c = test::conectar_prueba(bd);
    c.cursor().ejecutar("INSERT INTO DATOS VALUES (?, ?)", {"1", "con commit"});
    c.commit_y_cerrar();
  }
  EXPECT_EQ(test::contar_filas(bd), 1);

  // A connection replaced by another ends although one of its cursors lives on.
  auto c = test::conectar_prueba(bd);
  auto cursor_viejo = c.cursor();
  cursor_viejo.ejecutar("INSERT INTO DATOS VALUES (2, 'reemplazada')");
  c = test::conectar_prueba(bd);
  EXPECT_THROW(cursor_viejo.siguiente(), std::runtime_error);
  // Nothing is left attached: the only attachment besides the server's own is the one asking.
  auto cursor = c.cursor();
  cursor.ejecutar(
      "SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
      "AND MON$REMOTE_PROTOCOL IS NOT NULL");
  EXPECT_EQ(cursor.primera(), Fila{"0"});
  c.commit_y_cerrar();
  // Still one row: the insert of ID 2 belonged to the replaced connection and was undone with it.
  EXPECT_EQ(test::contar_filas(bd), 1);
}

TEST(Conexion, ProfilesAreCopiedAndReplaced) {
  test::CarpetaDatos a({"A"}, {}, 0);
  test::CarpetaDatos b({"B1", "B2"}, {}, 0);
  // Folder a holds one company and b two, so the count tells which configuration database a
  // connection reached.
  test::registrar_perfiles_de_la_corrida(a.ruta_config());
  // Later changes to the run state do not reach a defined profile.
  estado().db_pass = "otra";
  estado().ruta_bd_config = b.ruta_config();
  auto contar_empresas = [] {
    auto c = conectar("BDConfig");
    auto cursor = c.cursor();
    cursor.ejecutar("SELECT COUNT(*) FROM EMPRESAS");
    auto fila = cursor.primera();
    c.commit_y_cerrar();
    return fila.value().at(0).value();
  };
  EXPECT_EQ(contar_empresas(), "1");
  // Only the database profile is taken anew from the run state. That the connection still opens
  // shows that the server profile kept its earlier password although db_pass now says "otra".
  registrar_bd_config();
  EXPECT_EQ(contar_empresas(), "2");
  // Registering a name that already exists replaces the profile, so the count goes back to 1.
  registrar_perfil_bd({"BDConfig", "local_zts", a.ruta_config(), "inet", "NONE"});
  EXPECT_EQ(contar_empresas(), "1");

  EXPECT_NE(mensaje_de([] { conectar("NoExiste"); }).find("NoExiste"), std::string::npos);
}

TEST(Conexion, ARelativePathIsTheProgramsOwn) {
  test::CarpetaDatos a({"A"}, {}, 0);
  test::registrar_perfiles_de_la_corrida("System/Config.fdb");
  char previa[4096];
  ASSERT_NE(::getcwd(previa, sizeof previa), nullptr);
  // The path was registered before the working directory moves, and the connection has to open all
  // the same.
  ASSERT_EQ(::chdir(a.ruta().c_str()), 0);
  std::string error = mensaje_de([] { conectar("BDConfig").commit_y_cerrar(); });
  // The working directory belongs to the whole process, so it is put back before the result is
  // checked. mensaje_de has turned a failure into text, which keeps an exception from skipping
  // this step.
  ASSERT_EQ(::chdir(previa), 0);
  EXPECT_EQ(error, "");
}

TEST(Conexion, ClientFailuresCarryTheirText) {
  test::CarpetaDatos a({"A"}, {}, 0);
  test::registrar_perfiles_de_la_corrida(a.ruta_config());
  const std::string clave_mala = "clave-equivocada-123";
  registrar_perfil_servidor({"local_zts", "127.0.0.1", estado().db_user, clave_mala});
  std::string error = mensaje_de([] { conectar("BDConfig"); });
  EXPECT_NE(error.find("Your user name and password are not defined"), std::string::npos) << error;
  // The error text may end up in a log, so the password must not appear in it.
  EXPECT_EQ(error.find(clave_mala), std::string::npos);

  // Puts the right password back in the server profile; with the wrong one the login would fail
  // and the missing file would never be reported.
  registrar_servidor_firebird();
  estado().ruta_bd_config = a.ruta() + "/no-existe.fdb";
  registrar_bd_config();
  error = mensaje_de([] { conectar("BDConfig"); });
  EXPECT_NE(error.find("no-existe.fdb"), std::string::npos) << error;
  EXPECT_EQ(error.find(estado().db_pass), std::string::npos);
}

// The client's parameter builder refuses a value past its size limit, and the next value it takes
// clears that failure from the status: the refusal must be what is raised, not the server's later
// complaint about the missing password.
TEST(Conexion, TheFirstClientFailureIsTheOneReported) {
  test::CarpetaDatos a({"A"}, {}, 0);
  test::registrar_perfiles_de_la_corrida(a.ruta_config());
  const std::string clave_enorme(2 * 1024 * 1024, 'k');
  registrar_perfil_servidor({"local_zts", "127.0.0.1", estado().db_user, clave_enorme});
  const std::string error = mensaje_de([] { conectar("BDConfig"); });
  // Only the first 300 characters are printed on failure, in case the message does carry the 2 MiB
  // password.
  EXPECT_NE(error.find("Clumplet buffer size limit reached"), std::string::npos) << error.substr(0, 300);
  EXPECT_EQ(error.find("kkkkkkkk"), std::string::npos);
}

}  // namespace
}  // namespace sanabase
