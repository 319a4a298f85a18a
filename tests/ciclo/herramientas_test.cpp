// The gbak/gfix steps: with the real tools on a real database, and with stand-in tools for the
// failure forms, time-outs, undecodable output and start failures.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "ajustes_prueba.h"
#include "ciclo/herramientas.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "empresa/rutas_empresa.h"
#include "fb_fixture.h"
#include "firebird/conexion.h"
#include "firebird/perfiles.h"
#include "suite_pura.h"
#include "test_util.h"
#include "util/ajustes_servicio.h"
#include "util/lista_python.h"
#include "util/proceso.h"

using namespace sanabase;
using namespace std::chrono_literals;

namespace {

// The company's paths the fixture put in the run state, as a cycle hands them to each step.
RutasEmpresa rutas_prueba() {
  // Everything is read from the run state at the moment of the call, so a test that changes a path
  // first gets the changed one. The temporary backup name is derived from the final one; the
  // backup's expected arguments below show it as the same path with ".tmp" added.
  const RunState& e = estado();
  RutasEmpresa r;
  r.bd = e.ruta_bd_actual;
  r.restaurada = e.ruta_restaurar;
  r.respaldo = e.ruta_respaldo_bd_actual;
  r.respaldo_temporal = ruta_temporal_de(r.respaldo);
  r.carpeta_respaldos = e.ruta_dir_respaldo;
  return r;
}

// stat follows symbolic links, so a broken link counts as missing, while a folder counts as
// existing.
bool existe_archivo(const std::string& ruta) {
  struct stat st;
  return ::stat(ruta.c_str(), &st) == 0;
}

// The run state of one company and a log file to read back; the state starts afresh before each test.
class HerramientasBase : public ::testing::Test {
 protected:
  // Derived fixtures call this first and then add their own tools and paths. The log lives in a
  // folder of the test's own, so its text can be compared whole.
  void SetUp() override {
    RunState& e = estado();
    e.ruta_log_file = carpeta_log_.ruta() + "/log.txt";
    e.empresa = "ACME";
  }
  // With WNOHANG, waitpid gives -1 when this process has no children left, 0 when one still runs
  // and a pid when one had ended but was not reaped. Expecting -1 therefore demands that every
  // tool a step started was also waited for, including those killed at a time limit.
  void TearDown() override {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "quedó un proceso hijo";
  }
  // A log that was never created reads as empty text, which is what the tests expect of steps that
  // write nothing.
  std::string log_escrito() const { return leer_si_existe(estado().ruta_log_file); }

  CarpetaTemporal carpeta_log_;
};

// ---------------------------------------------------------------------------------------------
// The list of attached users as Python 3.11 writes repr(list_of_str); expected texts from Python.

SUITE_PURA(ListaPython);

TEST(ListaPython, WritesAsPythonsRepr) {
  struct Caso {
    std::vector<std::string> entradas;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {{"Usuario: SYSDBA - Proceso: /usr/bin/isql-fb,", "Usuario: ZTS - Proceso: C:\\Zentrasis\\zts.exe,"},
       R"(['Usuario: SYSDBA - Proceso: /usr/bin/isql-fb,', 'Usuario: ZTS - Proceso: C:\\Zentrasis\\zts.exe,'])"},
      {{"it's"}, R"(["it's"])"},
      {{"a'b\"c"}, R"(['a\'b"c'])"},
      {{"\"x\""}, R"(['"x"'])"},
      {{"it's\\"}, R"(["it's\\"])"},
      {{"t\tn\nr\r"}, R"(['t\tn\nr\r'])"},
      {{"\x01\x1f\x7f"}, R"(['\x01\x1f\x7f'])"},
      {{"\u0085\u00a0\u00ad"}, R"(['\x85\xa0\xad'])"},
      {{"\u200b\u2028\u3000"}, R"(['\u200b\u2028\u3000'])"},
      {{"\U000e0001\U0010ffff"}, R"(['\U000e0001\U0010ffff'])"},
      {{"ñáé€😀 ok"}, "['ñáé€😀 ok']"},
      // Assigned only after Unicode 14.0, so Python 3.11 escapes it.
      {{"\U0001f6dc"}, R"(['\U0001f6dc'])"},
      {{"a\xff"
        "b"},
       R"(['a\udcffb'])"},
      {{""}, "['']"},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(lista_python(c.entradas), c.esperado);
  }
}

// ---------------------------------------------------------------------------------------------
// Real gbak and gfix on a real database.

class HerramientasReales : public HerramientasBase {
 protected:
  // ruta_gfix is not set here: the shutdown step works it out from ruta_gbak, and the first test
  // checks the result. The database itself already exists, since the member datos_ is built before
  // SetUp runs.
  void SetUp() override {
    HerramientasBase::SetUp();
    const auto cred = credenciales_sysdba();
    RunState& e = estado();
    e.db_user = cred.user;
    e.db_pass = cred.password;
    e.ruta_gbak = "/usr/bin/gbak";
    e.ruta_dir_datos = datos_.ruta();
    e.ruta_bd_actual = datos_.ruta_bd("ACME");
    e.ruta_respaldo_bd_actual = datos_.ruta() + "/ACME_MANTENIMIENTO.fbk";
    e.ruta_restaurar = datos_.ruta() + "/ACME_RESTAURADA.fdb";
    registrar_servidor_firebird();
  }

  // 0 online, 1 multi, 2 single, 3 full shutdown.
  std::string modo_shutdown(const std::string& ruta_fdb) {
    // A database in single mode admits one attachment at a time, so this connection must be closed
    // before the function returns or it would block the gbak or gfix step that follows. A null
    // mode comes back as the text "null", which no expectation matches.
    Conexion c = conectar_prueba(ruta_fdb);
    auto cursor = c.cursor();
    cursor.ejecutar("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE");
    auto fila = cursor.primera().value();
    c.commit_y_cerrar();
    return fila.at(0).value_or("null");
  }

  CarpetaDatos datos_{{"ACME"}, 200};
};

TEST_F(HerramientasReales, TheFiveStepsSucceedAndWriteTheirTexts) {
  const std::string ruta = datos_.ruta_bd("ACME");
  // Taken while the database is still online and untouched, to compare with the restored copy
  // after the backup and restore.
  const std::string huella = huella_datos(ruta);

  // The steps run in the order they depend on: validation and backup work on a database nobody
  // else can enter, the restore reads the file the backup left, and going online comes last.
  shutdown("offline", estado().ruta_bd_actual, rutas_prueba());
  EXPECT_TRUE(estado().desconexion_exitosa);
  EXPECT_EQ(estado().ruta_gfix, "/usr/bin/gfix");
  EXPECT_EQ(estado().ruta_bd_shutdown, ruta);
  // 2 is single mode, matching the "-shut single" that the offline step passes to gfix.
  EXPECT_EQ(modo_shutdown(ruta), "2");

  diagnosticar(estado().ruta_bd_actual);
  respaldar(rutas_prueba(), estado().ruta_bd_actual);
  EXPECT_TRUE(existe_archivo(estado().ruta_respaldo_bd_actual));
  restaurar(rutas_prueba(), estado().ruta_restaurar, estado().ruta_bd_actual);
  // Equal fingerprints show that the data survived the round trip through the backup file, which a
  // successful exit of both tools would not prove.
  EXPECT_EQ(huella_datos(estado().ruta_restaurar), huella);

  // Kept so that the comparison after the online step covers exactly what that step adds.
  const std::string antes_online = log_escrito();
  shutdown("online", estado().ruta_bd_actual, rutas_prueba());
  EXPECT_EQ(log_escrito(), antes_online) << "el paso en línea no escribe nada";
  EXPECT_EQ(modo_shutdown(ruta), "0");

  EXPECT_EQ(log_escrito(),
            "  Poniendo fuera de línea la base de datos ACME... ok\n"
            "  Diagnosticando base de datos ACME... ok\n"
            "  Respaldando la base de datos ACME... ok\n"
            "  Restaurando respaldo de base de datos ACME... ok\n");
  EXPECT_EQ(log_escrito().find(estado().db_pass), std::string::npos);
}

TEST_F(HerramientasReales, OfflineWithAConnectedUserNamesIt) {
  // This attachment stays open until the test ends. The offline step asks gfix to wait zero
  // seconds for users to leave, so one open connection is enough to make it fail.
  ConexionAbierta conexion(datos_.ruta_bd("ACME"));
  try {
    shutdown("offline", estado().ruta_bd_actual, rutas_prueba());
    FAIL() << "no falló";
  } catch (const ErrorGfix& e) {
    const std::string msg = e.msg();
    // rfind with position 0 tests for a prefix. Only the start and the end of the message are
    // fixed here, because the text between them is whatever the real gfix printed.
    EXPECT_EQ(msg.rfind(mensaje_error_offline(), 0), 0u) << msg;
    // The test process is the attached client.
    char exe[4096];
    // readlink adds no terminating null, so the path must be built from the length it returns.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
    ASSERT_GT(n, 0);
    const std::string esperado =
        "Se detectaron los siguientes usuarios conectados: ['Usuario: SYSDBA - Proceso: " +
        std::string(exe, n) + ",']";
    // A message shorter than the expected ending is compared whole; the subtraction would
    // otherwise wrap around and substr would throw instead of showing the text.
    EXPECT_EQ(msg.size() >= esperado.size() ? msg.substr(msg.size() - esperado.size()) : msg, esperado);
    EXPECT_EQ(msg.find(estado().db_pass), std::string::npos);
  }
  EXPECT_FALSE(estado().desconexion_exitosa);
  // The step's text is written before the tool runs and "ok" only after it succeeds, so a failed
  // step leaves the line open.
  EXPECT_EQ(log_escrito(), "  Poniendo fuera de línea la base de datos ACME... ");
  // The refused shutdown must leave the database online for the user who is still attached.
  EXPECT_EQ(modo_shutdown(datos_.ruta_bd("ACME")), "0");
}

// Through the server, as every gfix step runs: a missing file, or a missing folder, is named as such.
TEST_F(HerramientasReales, OfflineOfAFileThatDoesNotExist) {
  // Both paths end in the same file name, and the message carries that name alone, without the
  // folder, so one expected text serves for the two.
  for (const std::string& ruta : {datos_.ruta() + "/NOEXISTE.fdb", datos_.ruta() + "/no-hay/NOEXISTE.fdb"}) {
    SCOPED_TRACE(ruta);
    // Cleared on each pass so that the check at the end speaks of this attempt and not of the one
    // before.
    estado().desconexion_exitosa = false;
    try {
      shutdown("offline", ruta, rutas_prueba());
      ADD_FAILURE() << "no falló";
    } catch (const ErrorGfix& e) {
      EXPECT_EQ(e.msg(), "La base de datos \"NOEXISTE.fdb\" no existe.");
    }
    EXPECT_FALSE(estado().desconexion_exitosa);
  }
}

// With users attached, their list is given even when the error output also names a missing file.
TEST_F(HerramientasReales, ConnectedUsersTakePrecedenceOverAMissingFile) {
  CarpetaTemporal bin;
  const std::string gfix = bin.ruta() + "/gfix";
  // Only gfix is put in this folder. The offline step needs no gbak, but it derives gfix's path
  // from gbak's, which is why ruta_gbak is pointed here although no such file exists.
  std::filesystem::copy_file(std::string(SANABASE_TESTS_DIR) + "/apoyo/fake_tools/herramienta.sh", gfix);
  ::chmod(gfix.c_str(), 0755);
  escribir_archivo(gfix + ".status", "1");
  escribir_archivo(gfix + ".error", "No such file or directory\n");
  estado().ruta_gbak = bin.ruta() + "/gbak";
  ConexionAbierta conexion(datos_.ruta_bd("ACME"));
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  try {
    shutdown("offline", estado().ruta_bd_actual, rutas_prueba());
    FAIL() << "no falló";
  } catch (const ErrorGfix& e) {
    // Without the attachment, this same error text would give the "no existe" message. With it,
    // the general offline message is kept, followed by the tool's text and then the list.
    EXPECT_EQ(e.msg(), mensaje_error_offline() +
                           "No such file or directory\nSe detectaron los siguientes usuarios conectados: "
                           "['Usuario: SYSDBA - Proceso: " +
                           std::string(exe, n) + ",']");
  }
}

// ---------------------------------------------------------------------------------------------
// Stand-in tools.

const char* const CLAVE_FALSA = "Cl@ve \"rara\" 'x' ñ";

class HerramientasFalsas : public HerramientasBase {
 protected:
  void SetUp() override {
    HerramientasBase::SetUp();
    RunState& e = estado();
    e.db_user = "SYSDBA";
    // Spaces, both kinds of quotes and a non-ASCII letter make any quoting or re-encoding on the
    // way to the tool show up as a difference.
    e.db_pass = CLAVE_FALSA;
    bin_ = carpeta_.ruta() + "/bin";
    instalar(bin_ + "/gbak");
    instalar(bin_ + "/gfix");
    e.ruta_gbak = bin_ + "/gbak";
    e.ruta_dir_datos = carpeta_.ruta() + "/datos";
    e.ruta_bd_actual = carpeta_.ruta() + "/datos/ACME.fdb";
    e.ruta_respaldo_bd_actual = carpeta_.ruta() + "/datos/Respaldos/ACME_MANTENIMIENTO.fbk";
    e.ruta_restaurar = carpeta_.ruta() + "/datos/ACME_RESTAURADA_TEMP_ZTS.fdb";
    // The same path that shutdown derives from ruta_gbak.
    e.ruta_gfix = bin_ + "/gfix";
    // A file under the company's name: a missing one is the tool's text alone to tell.
    std::filesystem::create_directories(carpeta_.ruta() + "/datos");
    escribir_archivo(e.ruta_bd_actual, "");
    // The attached-users query finds no database there and answers "nobody".
    registrar_servidor_firebird();
  }

  // Makes the parent folder if needed and replaces a tool already there, so it can be called for
  // any path. The mode is set explicitly because the steps run the copy directly as a program.
  static void instalar(const std::string& ruta) {
    std::filesystem::create_directories(std::filesystem::path(ruta).parent_path());
    std::filesystem::copy_file(std::string(SANABASE_TESTS_DIR) + "/apoyo/fake_tools/herramienta.sh", ruta,
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod(ruta.c_str(), 0755);
  }
  // Sets what the tool named `herramienta` answers: "status", "salida", "error", "espera".
  void responder(const std::string& herramienta, const std::string& que, const std::string& valor) {
    // An answer stays in force until it is written again, so a test that loops over cases has to
    // set every answer that a previous case may have changed.
    escribir_archivo(bin_ + "/" + herramienta + "." + que, valor);
  }
  std::string argumentos(const std::string& herramienta) const {
    return leer_si_existe(bin_ + "/" + herramienta + ".args");
  }
  std::string entrada(const std::string& herramienta) const {
    return leer_si_existe(bin_ + "/" + herramienta + ".stdin");
  }

  CarpetaTemporal carpeta_;
  std::string bin_;
};

// Ends every element with a line break, the last included, so the result can be compared with a
// tool's recorded arguments as a whole.
std::string lineas(const std::vector<std::string>& v) {
  std::string r;
  for (const auto& s : v) r += s + "\n";
  return r;
}

// The backup's arguments with the settings' defaults.
std::vector<std::string> argumentos_respaldo(const RunState& e) {
  // The backup is written under the temporary name, while the restore further down reads the final
  // one: respaldar puts the file in its final place only after gbak has succeeded. The database
  // path has no host prefix because "-se" already names the server that will open it.
  return {"-b",
          "-t",
          "-se",
          "127.0.0.1:service_mgr",
          "-user",
          "SYSDBA",
          "-fetch_password",
          "stdin",
          e.ruta_bd_actual,
          e.ruta_respaldo_bd_actual + ".tmp"};
}

// argumentos is a function of the run state because the paths sit in each test's own temporary
// folder and are known only while it runs.
struct PasoExitoso {
  const char* nombre;
  std::function<void()> correr;
  const char* herramienta;
  std::function<std::vector<std::string>(const RunState&)> argumentos;
  std::string log;
};

// The argument vectors are those of the tools, with the password replaced by "-fetch_password
// stdin"; the bare password arrives as the one line of standard input.
TEST_F(HerramientasFalsas, EachStepPassesItsArgumentsAndThePasswordOnlyOnStdin) {
  const std::vector<PasoExitoso> pasos = {
      {"offline", [] { shutdown("offline", estado().ruta_bd_actual, rutas_prueba()); }, "gfix",
       [](const RunState& e) {
         return std::vector<std::string>{
             "-user",   "SYSDBA", "-fetch_password",
             "stdin",   "-shut",  "single",
             "-attach", "0",      "127.0.0.1:" + e.ruta_dir_datos.value() + "/ACME.fdb"};
       },
       "  Poniendo fuera de línea la base de datos ACME... ok\n"},
      {"online", [] { shutdown("online", estado().ruta_bd_actual, rutas_prueba()); }, "gfix",
       [](const RunState& e) {
         return std::vector<std::string>{
             "-user", "SYSDBA",  "-fetch_password",
             "stdin", "-online", "127.0.0.1:" + e.ruta_dir_datos.value() + "/ACME.fdb"};
       },
       ""},
      {"validacion", [] { diagnosticar(estado().ruta_bd_actual); }, "gfix",
       [](const RunState& e) {
         return std::vector<std::string>{
             "-user", "SYSDBA", "-fetch_password", "stdin", "-v", "-fu", "127.0.0.1:" + e.ruta_bd_actual};
       },
       "  Diagnosticando base de datos ACME... ok\n"},
      {"respaldo", [] { respaldar(rutas_prueba(), estado().ruta_bd_actual); }, "gbak", argumentos_respaldo,
       "  Respaldando la base de datos ACME... ok\n"},
      {"restauracion", [] { restaurar(rutas_prueba(), estado().ruta_restaurar, estado().ruta_bd_actual); },
       "gbak",
       [](const RunState& e) {
         // The source is the final backup name, not the ".tmp" that the backup step handed to
         // gbak.
         return std::vector<std::string>{"-c",
                                         "-se",
                                         "127.0.0.1:service_mgr",
                                         "-p",
                                         "8192",
                                         "-user",
                                         "SYSDBA",
                                         "-fetch_password",
                                         "stdin",
                                         e.ruta_respaldo_bd_actual,
                                         e.ruta_restaurar};
       },
       "  Restaurando respaldo de base de datos ACME... ok\n"},
  };
  // gbak and gfix write to standard error also on success; it is not looked at then.
  responder("gfix", "error", "aviso\n");
  responder("gbak", "error", "aviso\n");
  responder("gbak", "crea_ultimo", "");
  // SetUp creates the data folder but not Respaldos, where both the temporary and the final backup
  // are placed.
  std::filesystem::create_directories(estado().ruta_dir_datos.value() + "/Respaldos");
  for (const auto& p : pasos) {
    SCOPED_TRACE(p.nombre);
    // Deleting the log goes together with olvidar_archivo_log, so that each step begins a new file
    // and its text can be compared whole instead of as an addition to the previous step's.
    std::filesystem::remove(estado().ruta_log_file);
    olvidar_archivo_log();
    ASSERT_NO_THROW(p.correr());
    // The expected vector is computed after the step, from the state as the step left it.
    EXPECT_EQ(argumentos(p.herramienta), lineas(p.argumentos(estado())));
    EXPECT_EQ(entrada(p.herramienta), CLAVE_FALSA);
    EXPECT_EQ(log_escrito(), p.log);
    // Three of the steps use gfix, so an old record could otherwise pass for the arguments of a
    // step that never started its tool.
    std::filesystem::remove(bin_ + "/" + p.herramienta + ".args");
  }
  // Set by the offline step, first in the list; the four steps after it, online among them, leave
  // it alone.
  EXPECT_TRUE(estado().desconexion_exitosa);
}

// BACKUP_COLLECT_GARBAGE=no adds "-g" and nothing else; unset or yes leaves the backup's vector
// as it always was. The environment variable overrides the file, as for every setting.
TEST_F(HerramientasFalsas, OnlyBackupCollectGarbageNoAddsMinusGToTheBackup) {
  struct Caso {
    const char* nombre;
    std::vector<std::pair<std::string, std::string>> archivo;
    const char* entorno;  // SANABASE_BACKUP_COLLECT_GARBAGE, or null
    bool con_g;
  };
  // Blanks around the value are ignored, so " no " counts as no, and an empty value counts as
  // unset. In the last case the file says no and the environment yes, and the result is a vector
  // without "-g".
  const std::vector<Caso> casos = {
      {"sin ajuste", {}, nullptr, false},
      {"yes", {{"BACKUP_COLLECT_GARBAGE", "yes"}}, nullptr, false},
      {"no", {{"BACKUP_COLLECT_GARBAGE", " no "}}, nullptr, true},
      {"vacio", {{"BACKUP_COLLECT_GARBAGE", ""}}, nullptr, false},
      {"no en el entorno", {}, "no", true},
      {"yes en el entorno sobre no", {{"BACKUP_COLLECT_GARBAGE", "no"}}, "yes", false},
  };
  responder("gbak", "crea_ultimo", "");
  const RunState& e = estado();
  std::filesystem::create_directories(e.ruta_dir_datos.value() + "/Respaldos");
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    AjustesPrueba ajustes(carpeta_.ruta(), c.archivo);
    if (c.entorno) ::setenv("SANABASE_BACKUP_COLLECT_GARBAGE", c.entorno, 1);
    // The settings are held in memory, so the reload has to come after both the file and the
    // environment variable are in place.
    recargar_service_settings();
    std::filesystem::remove(bin_ + "/gbak.args");
    ASSERT_NO_THROW(respaldar(rutas_prueba(), e.ruta_bd_actual));
    std::vector<std::string> esperado = argumentos_respaldo(e);
    // Position 2 is right after "-b" and "-t", so the expected vector starts with -b, -t, -g, -se.
    if (c.con_g) esperado.insert(esperado.begin() + 2, "-g");
    EXPECT_EQ(argumentos("gbak"), lineas(esperado));
    // The restore's vector is the same whatever the setting says.
    std::filesystem::remove(bin_ + "/gbak.args");
    ASSERT_NO_THROW(restaurar(rutas_prueba(), e.ruta_restaurar, e.ruta_bd_actual));
    EXPECT_EQ(argumentos("gbak").find("-g\n"), std::string::npos);
    // An absent record would also contain no "-g"; seeing "-c" first proves that the restore ran
    // and that these are its arguments.
    EXPECT_EQ(argumentos("gbak").substr(0, 3), "-c\n");
    // Each round starts without a restored copy, as the first one did.
    std::filesystem::remove(e.ruta_restaurar);
  }
}

// msg is a function so that the expected text is built when the case is checked. The exception's
// type is checked apart from its text, through es_gbak.
struct PasoFallido {
  const char* nombre;
  std::function<void()> correr;
  const char* herramienta;
  std::string status, salida, error;
  bool es_gbak;  // ErrorGbak, else ErrorGfix
  std::function<std::string()> msg;
  std::string log;
};

TEST_F(HerramientasFalsas, EachKindOfFailureGivesItsMessage) {
  // After a failed offline step the server is asked whether the step took effect anyway: with the
  // real password it answers (the empty file is no database, so not shut down).
  estado().db_pass = credenciales_sysdba().password;
  registrar_servidor_firebird();
  const std::string desconectando = "  Poniendo fuera de línea la base de datos ACME... ";
  const std::string diagnosticando = "  Diagnosticando base de datos ACME... ";
  // For offline, the phrase about the missing file counts anywhere in the error output and with
  // any of the failing statuses tried, but only in its exact capitals. Validation treats all
  // standard output as a finding: status 0 with a single line break already fails. With another
  // status, such as 3, it reports standard error and ignores standard output. A failed online step
  // adds that the company is out of service.
  const std::vector<PasoFallido> casos = {
      {"offline, error general", [] { shutdown("offline", estado().ruta_bd_actual, rutas_prueba()); }, "gfix",
       "1", "", "lock time-out\nmás\n", false,
       [] { return mensaje_error_offline() + "lock time-out\nmás\n"; }, desconectando},
      {"offline, archivo inexistente al inicio",
       [] { shutdown("offline", estado().ruta_bd_actual, rutas_prueba()); }, "gfix", "1", "",
       "No such file or directory\n", false,
       [] { return std::string("La base de datos \"ACME.fdb\" no existe."); }, desconectando},
      {"offline, archivo inexistente en medio",
       [] { shutdown("offline", estado().ruta_bd_actual, rutas_prueba()); }, "gfix", "2", "",
       "I/O error during \"open\" operation for file \"x\"\n-Error while trying to open file\n"
       "-No such file or directory\n",
       false, [] { return std::string("La base de datos \"ACME.fdb\" no existe."); }, desconectando},
      {"offline, mayúsculas distintas no cuentan",
       [] { shutdown("offline", estado().ruta_bd_actual, rutas_prueba()); }, "gfix", "1", "",
       "no such file or directory\n", false,
       [] { return mensaje_error_offline() + "no such file or directory\n"; }, desconectando},
      {"online", [] { shutdown("online", estado().ruta_bd_actual, rutas_prueba()); }, "gfix", "1",
       "salida ignorada", "falló\n", false,
       [] { return mensaje_error_online() + "falló\n LA BASE DE DATOS DE ACME QUEDÓ FUERA DE SERVICIO."; },
       ""},
      {"validacion, status 0 con un salto de línea", [] { diagnosticar(estado().ruta_bd_actual); }, "gfix",
       "0", "\n", "", false, [] { return mensaje_error_diagnosticar() + "\n"; }, diagnosticando},
      {"validacion, status 0 con hallazgos", [] { diagnosticar(estado().ruta_bd_actual); }, "gfix", "0",
       "Summary of validation errors\n\tNumber of record level errors\t: 1\n", "ignorado\n", false,
       [] {
         return mensaje_error_diagnosticar() +
                "Summary of validation errors\n\tNumber of record level errors\t: 1\n";
       },
       diagnosticando},
      {"validacion, otro status", [] { diagnosticar(estado().ruta_bd_actual); }, "gfix", "3", "ignorada\n",
       "database corrupt\n", false, [] { return mensaje_error_diagnosticar() + "database corrupt\n"; },
       diagnosticando},
      {"respaldo", [] { respaldar(rutas_prueba(), estado().ruta_bd_actual); }, "gbak", "1", "",
       "gbak: ERROR:I/O error\n", true, [] { return mensaje_error_respaldar("gbak: ERROR:I/O error\n"); },
       "  Respaldando la base de datos ACME... "},
      {"restauracion", [] { restaurar(rutas_prueba(), estado().ruta_restaurar, estado().ruta_bd_actual); },
       "gbak", "1", "", "", true, [] { return mensaje_error_restaurar(""); },
       "  Restaurando respaldo de base de datos ACME... "},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nombre);
    std::filesystem::remove(estado().ruta_log_file);
    olvidar_archivo_log();
    estado().desconexion_exitosa = false;
    // All three answers are written on every pass, empty ones included, because those of the
    // previous case would otherwise still apply.
    responder(c.herramienta, "status", c.status);
    responder(c.herramienta, "salida", c.salida);
    responder(c.herramienta, "error", c.error);
    try {
      c.correr();
      ADD_FAILURE() << "no falló";
    } catch (const ErrorGbak& e) {
      EXPECT_TRUE(c.es_gbak);
      EXPECT_EQ(e.msg(), c.msg());
    } catch (const ErrorGfix& e) {
      EXPECT_FALSE(c.es_gbak);
      EXPECT_EQ(e.msg(), c.msg());
    }
    // None of the expected logs ends in "ok", and the online case expects an empty one even though
    // it failed.
    EXPECT_EQ(log_escrito(), c.log);
    EXPECT_FALSE(estado().desconexion_exitosa);
  }
}

TEST_F(HerramientasFalsas, GfixPathComesFromGbakPath) {
  struct Caso {
    std::string gbak, gfix;
  };
  // The replacement reaches folder names too: /gbak-3/gbak becomes /gfix-3/gfix. It is
  // case-sensitive, so a path with GBAK, like one without the word, stays as it is and that same
  // program is run as gfix.
  const std::string r = carpeta_.ruta();
  for (const Caso& c :
       {Caso{r + "/gbak-3/gbak", r + "/gfix-3/gfix"}, Caso{r + "/sin/herramienta", r + "/sin/herramienta"},
        Caso{r + "/may/GBAK", r + "/may/GBAK"}}) {
    SCOPED_TRACE(c.gbak);
    instalar(c.gbak);
    if (c.gfix != c.gbak) instalar(c.gfix);
    estado().ruta_gbak = c.gbak;
    shutdown("online", estado().ruta_bd_actual, rutas_prueba());
    EXPECT_EQ(estado().ruta_gfix, c.gfix);
    const std::string nombre = std::filesystem::path(c.gfix).filename();
    // The stored path alone would not show which program ran; the argument record beside the
    // derived tool does.
    EXPECT_TRUE(existe_archivo(std::filesystem::path(c.gfix).parent_path() / (nombre + ".args")));
  }
}

TEST_F(HerramientasFalsas, AHungToolIsKilledAtTheLimitWithoutShowingArguments) {
  // Two different limits, so the number in each message shows which one the step applied.
  limites_herramientas().shutdown = 300ms;
  limites_herramientas().validacion = 400ms;
  // Far longer than the limits and than the five seconds allowed below, so a step can pass only if
  // it stops the tool itself.
  responder("gfix", "espera", "30");
  struct Caso {
    const char* nombre;
    std::function<void()> correr;
    std::function<std::string()> inicio;
    const char* limite;
    const char* despues = "";  // what the failure adds after the tool's text
  };
  for (const Caso& c :
       {Caso{"offline", [] { shutdown("offline", estado().ruta_bd_actual, rutas_prueba()); },
             mensaje_error_offline, "300 milisegundos"},
        // Tried again while the server answers at once, then given up: the tool hung.
        Caso{"online", [] { shutdown("online", estado().ruta_bd_actual, rutas_prueba()); },
             mensaje_error_online, "300 milisegundos", " LA BASE DE DATOS DE ACME QUEDÓ FUERA DE SERVICIO."},
        Caso{"validacion", [] { diagnosticar(estado().ruta_bd_actual); }, mensaje_error_diagnosticar,
             "400 milisegundos"}}) {
    SCOPED_TRACE(c.nombre);
    const auto inicio = std::chrono::steady_clock::now();
    try {
      c.correr();
      ADD_FAILURE() << "no falló";
    } catch (const ErrorGfix& e) {
      // The note about the limit takes the place of the tool's own error text, after the step's
      // usual opening. Comparing the whole message also shows that no argument of the command line
      // appears in it.
      EXPECT_EQ(e.msg(), c.inicio() + "la herramienta gfix no terminó dentro de su tiempo límite de " +
                             c.limite + " y fue detenida." + c.despues);
    }
    // Leaves room for the repeated attempts of the online step while staying well under the time
    // the tool would take to end by itself.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, 5s);
  }
  // The limit is read at each call: with whole seconds the note says so.
  limites_herramientas().shutdown = 1s;
  try {
    shutdown("online", estado().ruta_bd_actual, rutas_prueba());
    ADD_FAILURE() << "no falló";
  } catch (const ErrorGfix& e) {
    EXPECT_EQ(e.msg(), mensaje_error_online() +
                           "la herramienta gfix no terminó dentro de su tiempo límite de 1 "
                           "segundo y fue detenida. LA BASE DE DATOS DE ACME QUEDÓ FUERA DE SERVICIO.");
  }
}

TEST_F(HerramientasFalsas, OutputThatIsNotUtf8IsNamedAndIsNotTakenAsTheToolsOwnError) {
  struct Caso {
    const char* nombre;
    std::function<void()> correr;
    const char* herramienta;
    std::string status, salida, error;
  };
  // Each text breaks UTF-8: 0xff is never valid, and the others have a lead byte with no
  // continuation byte after it. The second case exits with 0 and must still fail, so error output
  // that is ignored on success has to be decodable all the same.
  for (const Caso& c :
       {Caso{"error de gfix", [] { shutdown("online", estado().ruta_bd_actual, rutas_prueba()); }, "gfix",
             "1", "", "fall\xf3\n"},
        Caso{"error de gfix con éxito", [] { shutdown("online", estado().ruta_bd_actual, rutas_prueba()); },
             "gfix", "0", "", "\xff"},
        Caso{"salida de la validación", [] { diagnosticar(estado().ruta_bd_actual); }, "gfix", "0",
             "da\xf1o\n", ""},
        Caso{"error de gbak", [] { respaldar(rutas_prueba(), estado().ruta_bd_actual); }, "gbak", "1", "",
             "\xc3("}}) {
    SCOPED_TRACE(c.nombre);
    responder(c.herramienta, "status", c.status);
    responder(c.herramienta, "salida", c.salida);
    responder(c.herramienta, "error", c.error);
    try {
      c.correr();
      ADD_FAILURE() << "no falló";
    } catch (const ErrorSanabase& e) {
      // This handler comes first so that a step error is recognised as such. Arriving here would
      // mean that the unreadable bytes were reported as if the tool had explained its failure.
      ADD_FAILURE() << "falló como paso: " << e.msg();
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("UTF-8"), std::string::npos) << e.what();
    }
  }
}

TEST_F(HerramientasFalsas, AMissingToolIsNotAStepFailure) {
  // gbak stays in place, so the offline step derives a valid-looking gfix path and fails only when
  // it tries to start it.
  std::filesystem::remove(bin_ + "/gfix");
  // ErrorInicioProceso rather than ErrorGfix lets a caller tell a tool that could not be started
  // from one that ran and reported a problem.
  EXPECT_THROW(shutdown("offline", estado().ruta_bd_actual, rutas_prueba()), ErrorInicioProceso);
  EXPECT_FALSE(estado().desconexion_exitosa);
  estado().ruta_gbak = carpeta_.ruta() + "/no-hay/gbak";
  EXPECT_THROW(respaldar(rutas_prueba(), estado().ruta_bd_actual), ErrorInicioProceso);
  try {
    restaurar(rutas_prueba(), estado().ruta_restaurar, estado().ruta_bd_actual);
    ADD_FAILURE() << "no falló";
  } catch (const ErrorInicioProceso& e) {
    // The user name is one of the tool's arguments and the password goes to its standard input;
    // the text of a start failure must give away neither.
    EXPECT_EQ(std::string(e.what()).find(CLAVE_FALSA), std::string::npos);
    EXPECT_EQ(std::string(e.what()).find("SYSDBA"), std::string::npos);
  }
}

TEST_F(HerramientasFalsas, ChecarGbak) {
  instalar(carpeta_.ruta() + "/real/gbak");
  ::symlink((carpeta_.ruta() + "/real/gbak").c_str(), (carpeta_.ruta() + "/enlace").c_str());
  ::symlink((carpeta_.ruta() + "/no-hay").c_str(), (carpeta_.ruta() + "/roto").c_str());
  struct Caso {
    std::string ruta;
    bool bien;
  };
  // A link is followed, so one that leads to the tool is accepted and a broken one is refused. A
  // folder is refused although it exists, and so is an empty path.
  const std::string r = carpeta_.ruta();
  for (const Caso& c : {Caso{r + "/real/gbak", true}, Caso{r + "/enlace", true}, Caso{r + "/real", false},
                        Caso{r + "/roto", false}, Caso{r + "/no-hay", false}, Caso{"", false}}) {
    SCOPED_TRACE(c.ruta);
    estado().ruta_gbak = c.ruta;
    if (c.bien) {
      EXPECT_NO_THROW(checar_gbak());
    } else {
      try {
        checar_gbak();
        ADD_FAILURE() << "no falló";
      } catch (const GbakRutaIncorrecta& e) {
        EXPECT_EQ(e.msg(),
                  "No es posible continuar con el proceso de mantenimiento debido a que no se encuentra la "
                  "herramienta gbak de Firebird.\nCorriga la ruta a la herramienta para continuar.");
      }
    }
  }
  // The check reports only through its exception and writes nothing to the log, whether it passes
  // or fails.
  EXPECT_EQ(log_escrito(), "");
}

// While the tool runs, no process on the machine shows the password on its command line.
TEST_F(HerramientasFalsas, ThePasswordIsOnNoCommandLine) {
  // Keeps the tool alive long enough for the watcher, which pauses only 5 ms between rounds, to
  // see it many times.
  responder("gfix", "espera", "1");
  // Shared between the test and the watcher thread without a lock, hence atomic. The thread holds
  // references to these locals, so it must be joined before they go out of scope.
  std::atomic<bool> fin{false};
  std::atomic<bool> vio_herramienta{false}, vio_clave{false};
  std::thread vigia([&] {
    const std::string clave = CLAVE_FALSA;
    while (!fin) {
      DIR* d = ::opendir("/proc");
      // Giving up here cannot pass unnoticed: vio_herramienta stays false and the test fails on
      // it.
      if (d == nullptr) return;
      while (dirent* ent = ::readdir(d)) {
        // Only the entries of /proc that are process numbers have a command line to read.
        if (ent->d_name[0] < '0' || ent->d_name[0] > '9') continue;
        // A process may end between being listed and being read; its command line then counts as
        // empty.
        const std::string cmdline = leer_si_existe(std::string("/proc/") + ent->d_name + "/cmdline");
        if (cmdline.find(bin_ + "/gfix") != std::string::npos) vio_herramienta = true;
        // The opening letters are searched for as well, so a password that was cut or quoted
        // differently would still be noticed.
        if (cmdline.find(clave) != std::string::npos || cmdline.find("Cl@ve") != std::string::npos)
          vio_clave = true;
      }
      ::closedir(d);
      std::this_thread::sleep_for(5ms);
    }
  });
  // Runs on this thread and returns only when the tool has ended, so the watcher covers the tool's
  // whole life.
  shutdown("offline", estado().ruta_bd_actual, rutas_prueba());
  fin = true;
  vigia.join();
  // Without having seen the tool itself, not having seen the password would prove nothing.
  EXPECT_TRUE(vio_herramienta) << "la vigilancia no coincidió con la herramienta";
  EXPECT_FALSE(vio_clave);
  EXPECT_EQ(entrada("gfix"), CLAVE_FALSA);
}

SUITE_PURA(LimiteValidacion);

// A database of 100 GB must not fail every night on a limit made for small ones.
TEST(LimiteValidacion, GrowsWithTheDatabaseAndNeverFallsBelowTheFloor) {
  // Set here because the limits are shared and another test lowers this one to 400 ms.
  limites_herramientas().validacion = 300s;
  EXPECT_EQ(limite_validacion(0), 300s);
  // The limit grows by one second for every 20,000,000 bytes, so 6,000,000,000 bytes give 300 s,
  // just equal to the floor. Beyond that size the database decides: 20,000,000,000 bytes give 1000
  // s.
  EXPECT_EQ(limite_validacion(6'000'000'000), 300s);
  EXPECT_EQ(limite_validacion(20'000'000'000), 1000s);
  EXPECT_EQ(limite_validacion(100'000'000'000), 5000s);
}

}  // namespace
