// Whole runs of the program against the real server, with the real gbak and gfix behind wrapper
// tools that inject a fault at one chosen step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "ciclo/herramientas.h"
#include "corrida.h"
#include "fb_fixture.h"
#include "firebird/estado_bd.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// How a run starts whose recovery moved ACME's original back.
std::string inicio_restituida(const std::string& datos) {
  // The text holds the placeholder {ciclo} where the hidden file name carries the part that
  // belongs to one cycle, so it matches only output that has passed through sin_ciclo.
  return "Optimización de ACME:\n  Se encontró un mantenimiento interrumpido de ACME: se restituyó la base "
         "de "
         "datos original desde el archivo " +
         datos + "/.ACME_ANT_TEMP_ZTS.{ciclo}.fdb.\n";
}

}  // namespace

// GAMMA is in the second list only, so it is selected without being registered as a company; the
// run must name it and still maintain the other two.
TEST(Ciclo, TwoCompaniesAndAnUnknownNameEndToEnd) {
  Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA", "GAMMA"});
  const std::string d = e.datos().ruta();
  const std::string huella_acme = huella_datos(d + "/ACME.fdb"), huella_beta = huella_datos(d + "/BETA.fdb");

  Resultado r = e.correr("ACME,GAMMA,BETA");
  EXPECT_EQ(r.status, 0) << r.salida << r.error;
  // The whole output is compared, so order counts: first the ignored names, then one block for
  // each company as selected, then the totals. GAMMA adds to neither total: the count is 2 and no
  // line about failures follows.
  const std::string esperado =
      "  El proceso ignoró las siguientes empresas debido a que ya no existen en la Administración del "
      "Sistema.\n  GAMMA\n  \n" +
      bloque_correcto(d, "ACME") + bloque_correcto(d, "BETA") +
      "2 bases de datos se optimizaron correctamente.\n";
  EXPECT_EQ(r.salida, esperado);
  // Standard output and the log file must carry the same text, byte for byte.
  EXPECT_EQ(e.log(), esperado);

  // A completed cycle leaves each company with two databases in service, the restored one and the
  // archived original, plus its backup. The journal must be gone, because one that stays would
  // make the next run start with a recovery.
  for (const char* empresa : {"ACME", "BETA"}) {
    SCOPED_TRACE(empresa);
    const std::string bd = d + "/" + empresa + ".fdb";
    EXPECT_TRUE(en_linea(bd));
    EXPECT_TRUE(en_linea(d + "/" + empresa + "_ANT_TEMP_ZTS.fdb"));
    EXPECT_TRUE(fs::is_regular_file(d + "/Respaldos/" + empresa + "_MANTENIMIENTO.fbk"));
    EXPECT_FALSE(fs::exists(d + "/Respaldos/" + empresa + "_MANTENIMIENTO_EN_CURSO.txt"));
  }
  // The files under the companies' names are now restored ones, so equal fingerprints show that
  // backup and restore carried the data over. ACME's archived copy must match as well.
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella_acme);
  EXPECT_EQ(huella_datos(d + "/BETA.fdb"), huella_beta);
  EXPECT_EQ(huella_datos(d + "/ACME_ANT_TEMP_ZTS.fdb"), huella_acme);

  // A second run replaces the archived copy the first one left.
  r = e.correr("ACME");
  // Equality with the plain block shows that an archived copy from an earlier run adds no line to
  // the log and does not stop the new one from taking its name.
  EXPECT_EQ(r.salida, bloque_correcto(d, "ACME") + "1 bases de datos se optimizaron correctamente.\n");
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella_acme);
}

// With "CM" the run works on System/Config.fdb instead of the company's own file. The backup
// repeats the System subfolder under Respaldos, while the archived copy stays beside the database.
TEST(Ciclo, ConfigurationDatabaseUsesSystemFolders) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  Resultado r = e.correr("ACME", "CM");
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_NE(r.salida.find("Moviendo la base de datos " + d + "/System/Config.fdb original al archivo " + d +
                          "/System/Config_ANT_TEMP_ZTS.fdb... ok\n"),
            std::string::npos)
      << r.salida;
  EXPECT_NE(r.salida.find("1 bases de datos se optimizaron correctamente.\n"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(d + "/Respaldos/System/Config_MANTENIMIENTO.fbk"));
  EXPECT_TRUE(en_linea(d + "/System/Config.fdb"));
  EXPECT_TRUE(fs::is_regular_file(d + "/System/Config_ANT_TEMP_ZTS.fdb"));
}

TEST(Ciclo, FailureAfterTheMoveAsidePutsTheDatabaseBack) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string huella = huella_datos(d + "/ACME.fdb");
  e.inyectar("respaldo", "quitar_gbak");  // the restore tool is gone after the check
  Resultado r = e.correr("ACME");
  EXPECT_EQ(r.status, 0) << r.salida;
  // The expected text stops at the colon because the system's own error message follows it.
  const std::string fin =
      "  Restaurando respaldo de base de datos ACME... \n  No fue posible iniciar la herramienta \"" +
      e.bin() + "/gbak\": ";
  ASSERT_NE(r.salida.find(fin), std::string::npos) << r.salida;
  // A step that fails counts against its company, but the run itself ends normally: status 0 and a
  // line in the totals. Status 3 is for failures that end the run.
  EXPECT_TRUE(contiene(r.salida,
                       "\n0 bases de datos se optimizaron correctamente.\n"
                       "1 bases de datos no se optimizaron por errores.\n"))
      << r.salida;
  // The four checks together describe a complete roll-back: the set-aside name is free, the
  // database is in service under its own name with the same data, and no journal is left to
  // recover from.
  EXPECT_FALSE(fs::exists(d + "/ACME_ANT_TEMP_ZTS.fdb"));
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
  EXPECT_FALSE(fs::exists(d + "/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt"));
}

// The roll-back itself fails (something took the company's name): the set-aside file is the
// complete original, so it stays where it is, in service, with its journal; the run ends, and once
// the way is clear the next run puts it back.
TEST(Ciclo, FailedRollBackKeepsTheSetAsideOriginalInService) {
  Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA"});
  const std::string d = e.datos().ruta();
  const std::string huella = huella_datos(d + "/ACME.fdb");
  // Gives the wrapper tool the path to take. With ACME.fdb occupied, the original cannot be
  // renamed back to it.
  escribir_archivo(e.bin() + "/ocupar", d + "/ACME.fdb");
  e.inyectar("restauracion", "fallar_y_ocupar");
  Resultado r = e.correr("ACME,BETA");
  EXPECT_EQ(r.status, 3);
  // There is no validacion2, since the restore failed, yet the online step still runs: the
  // original goes back into service even though it could not regain its name.
  EXPECT_EQ(e.pasos(), "offline\nvalidacion1\nrespaldo\nrestauracion\nonline\n");
  const std::string fallo =
      "  Restaurando respaldo de base de datos ACME... \n  *** Ocurrió un error al restaurar la base de "
      "datos "
      "ACME: falla inyectada en restauracion\n\n\n  No fue posible renombrar el archivo " +
      d + "/.ACME_ANT_TEMP_ZTS.{ciclo}.fdb a " + d + "/ACME.fdb: ";
  const std::string salida = sin_ciclo(r.salida);
  const auto pos = salida.find(fallo);
  ASSERT_NE(pos, std::string::npos) << r.salida;
  // From the end of the expected text, the next line break must be the last character of the
  // output. The system's error message therefore closes the log, with no totals and no further
  // company after it.
  EXPECT_EQ(salida.find('\n', pos + fallo.size()), salida.size() - 1) << r.salida;
  EXPECT_EQ(e.log(), r.salida);
  // BETA was selected after ACME and must not be started once the roll-back has failed.
  EXPECT_EQ(r.salida.find("Optimización de BETA"), std::string::npos);
  // The original stays in service under its hidden name, which the journal keeps.
  const std::string apartada = oculto_de(d, "ACME", "_ANT_TEMP_ZTS");
  // The hidden name changes with each cycle, so it is looked up in the folder; an empty string
  // means that no such file was found.
  ASSERT_FALSE(apartada.empty());
  EXPECT_TRUE(en_linea(apartada));
  EXPECT_EQ(huella_datos(apartada), huella);
  EXPECT_TRUE(fs::exists(d + "/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt"));

  // remove_all clears the name whether a file or a folder took it.
  fs::remove_all(d + "/ACME.fdb");
  fs::remove(e.bin() + "/pasos");
  r = e.correr("ACME");
  EXPECT_EQ(r.status, 0) << r.salida;
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means that
  // the output starts with this text. The same idiom is used in the tests below.
  EXPECT_EQ(sin_ciclo(r.salida).rfind(inicio_restituida(d), 0), 0u) << r.salida;
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
}

// Failures before any cycle end the run through the general failure report, with status 3.
TEST(Ciclo, StartUpFailuresEndTheRunWithTheReport) {
  Ejecucion e({"ACME"}, {"ACME"});
  // A well-formed credentials file with a wrong password: the run gets as far as the server, whose
  // refusal is the message expected below.
  escribir_archivo(e.aux() + "/mala.password", "ISC_USER=SYSDBA\nISC_PASSWORD=\"no-es-esta\"\n");
  // Owner only: one that others may read adds a warning before the failure.
  ::chmod((e.aux() + "/mala.password").c_str(), 0600);
  Resultado r = e.correr("ACME", "EM", e.aux() + "/mala.password");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida.rfind("\n  ", 0), 0u) << r.salida;
  EXPECT_NE(r.salida.find("Your user name and password are not defined"), std::string::npos) << r.salida;
  // The report quotes the server's error but must not give away the password that was tried.
  EXPECT_EQ(r.salida.find("no-es-esta"), std::string::npos);
  EXPECT_EQ(e.log(), r.salida);

  r = e.correr("ACME", "EM", e.aux() + "/no-existe.password");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida,
            "\n  No se encontró el archivo con las credenciales de SYSDBA (SYSDBA.password). Verifique la "
            "ruta en el "
            "archivo de configuración.\n");

  // The tools are checked before any company is touched, so a missing gbak ends the run with the
  // database still in service, as the last check of this test confirms.
  fs::remove(e.bin() + "/gbak");
  r = e.correr("ACME");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida,
            "\n  No es posible continuar con el proceso de mantenimiento debido a que no se encuentra la "
            "herramienta "
            "gbak de Firebird.\nCorriga la ruta a la herramienta para continuar.\n");
  EXPECT_TRUE(en_linea(e.datos().ruta() + "/ACME.fdb"));
}

// ---------------------------------------------------------------------------------------------
// What other runs, other accounts and a full disk can do to a company's data.

TEST(Concurrencia, SecondRunOnTheSameDataFolderEndsAtOnceNamingTheFirst) {
  Ejecucion e({"ACME"}, {"ACME"}, 2000);
  const std::string d = e.datos().ruta();
  const std::string huella = huella_datos(d + "/ACME.fdb");
  // The pause lasts until the file "continuar" appears, which keeps the first run at work for as
  // long as the second one needs.
  e.inyectar("validacion1", "pausar");  // the first run waits, out of service, in its first validation
  Resultado primera;
  std::thread hilo([&] { primera = e.correr("ACME"); });
  // Polls for at most 60 seconds (600 times 100 ms) until the first run has reached its validation
  // and so holds the data folder.
  for (int i = 0; i < 600 && !contiene(leer_si_existe(e.bin() + "/pasos"), "validacion1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The journal has to be read now, during the pause, because a completed cycle removes it.
  const std::string diario = leer_si_existe(diario_de(d, "ACME"));

  // The second run has a configuration file of its own but the same data folder, so the folder is
  // what the two runs compete for.
  Resultado segunda = correr_sanabase({e.configuracion("ACME", "EM", kCreds, "otra.txt")});
  // The first run is released only after the second has ended. Released earlier, it could finish
  // first, and the second would find the folder free.
  escribir_archivo(e.bin() + "/continuar", "");
  // The thread writes to "primera", so it must be joined before that result is read.
  hilo.join();

  EXPECT_EQ(segunda.status, 3) << segunda.salida;
  EXPECT_TRUE(contiene(segunda.salida, "\n  Otra ejecución de sanabase (proceso ")) << segunda.salida;
  EXPECT_TRUE(contiene(segunda.salida, ") está trabajando con la carpeta de datos " + d + "."))
      << segunda.salida;
  EXPECT_FALSE(contiene(segunda.salida, "Optimización de ACME")) << segunda.salida;
  // At the first validation the journal already records the offline stage, so a run cut off at
  // this point would leave a trace for the next one.
  EXPECT_TRUE(contiene(diario, "etapa=fuera_de_linea")) << diario;
  // These are the steps of exactly one cycle: the second run started no tool.
  EXPECT_EQ(leer_archivo(e.bin() + "/pasos"),
            "offline\nvalidacion1\nrespaldo\nrestauracion\nvalidacion2\nonline\n");

  EXPECT_EQ(primera.status, 0) << primera.salida;
  EXPECT_TRUE(contiene(primera.salida, "1 bases de datos se optimizaron correctamente.\n")) << primera.salida;
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
}

// The server goes on reading the database after its gbak is killed; the online step must wait.
TEST(Interrupcion, TerminatedWhileTheServerIsStillReadingTheBackup) {
  // The 300000 rows make the backup last long enough for the signal to arrive while the server is
  // still reading.
  Ejecucion e({"ACME"}, {"ACME"}, 300000);
  const std::string d = e.datos().ruta();
  e.inyectar("respaldo", "term_durante");
  Resultado r = e.correr("ACME");
  // A signal ends the run with status 3 and a reason in the log, but only after the database has
  // been put back into service and the journal removed, as the last checks require.
  EXPECT_EQ(r.status, 3) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "\n  El proceso fue interrumpido por la señal SIGTERM.\n")) << r.salida;
  EXPECT_FALSE(contiene(r.salida, "engine instance")) << r.salida;
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  EXPECT_EQ(contar_filas(d + "/ACME.fdb"), 300000);
  EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
}

namespace {

// What a forged journal or a planted link is aimed at: a run that leaves an archived copy, as a
// nightly run does, and a file of no company's.
struct Trampa {
  // Held by reference, so a Trampa must not outlive the Ejecucion it was made from; in the test
  // both are locals and the Ejecucion is declared first.
  const Ejecucion& e;
  std::string d, victima, diario;
};

struct CasoTrampa {
  // Also becomes the test's name in GoogleTest, so it must be unique and may hold only letters,
  // digits and underscores.
  std::string nombre;
  // Called after one complete run, when the archived copy exists and the journal is gone, and
  // before the run under test.
  std::function<void(const Trampa&)> preparar;
  bool en_carpeta_de_enlaces;  // the run logs to the folder "logs-enlaces" the row filled
  int status;
  std::vector<std::string> con;         // texts in the output, {d} being the data folder
  std::optional<bool> queda_el_diario;  // unset: not stated
};

// A row in a test's listing: its name.
void PrintTo(const CasoTrampa& c, std::ostream* os) {
  *os << c.nombre;
}

class Trampas : public ::testing::TestWithParam<CasoTrampa> {};

const CasoTrampa kTrampas[] = {
    {"bitacora_con_otras_rutas",
     [](const Trampa& t) {
       // The journal is for ACME but names files that are not ACME's. A run that obeyed the stage
       // "movida" would take the victim for the set-aside original and move it.
       escribir_archivo(t.diario, "empresa=ACME\nbase_de_datos=" + t.e.aux() +
                                      "/otra.fdb\narchivo_original=" + t.victima + "\netapa=movida\n");
       ::chmod(t.diario.c_str(), 0600);
     },
     false,
     0,
     {"  *** La bitácora de mantenimiento {d}/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt",
      "1 bases de datos no se optimizaron por errores.\n"},
     true},
    // The right paths, but written by the server's account: it could put the archived copy back
    // over the live database.
    {"bitacora_de_otra_cuenta",
     [](const Trampa& t) {
       // Paths, company and stage are all right here, so only the file's owner can give this
       // journal away.
       escribir_archivo(t.diario, "empresa=ACME\nbase_de_datos=" + t.d + "/ACME.fdb\narchivo_original=" +
                                      t.d + "/ACME_ANT_TEMP_ZTS.fdb\netapa=movida\n");
       // Changing the owner needs root. ASSERT returns from this lambda only, so the test wraps
       // the call in ASSERT_NO_FATAL_FAILURE to stop as well.
       ASSERT_EQ(std::system(("chown firebird '" + t.diario + "'").c_str()), 0);
     },
     false,
     0,
     {"  *** La bitácora de mantenimiento {d}/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt",
      "1 bases de datos no se optimizaron por errores.\n"},
     true},
    {"enlace_en_el_nombre_temporal_de_la_bitacora",
     [](const Trampa& t) { fs::create_symlink(t.victima, t.diario + ".tmp"); },
     false,
     0,
     {"1 bases de datos se optimizaron correctamente.\n"},
     false},
    // The log file's name holds the second it starts: plant a link for each of the next ones.
    {"enlace_en_el_nombre_del_archivo_de_log",
     [](const Trampa& t) {
       const std::string logs = t.e.aux() + "/logs-enlaces";
       fs::create_directories(logs);
       // The links cover the current second and the 29 after it. The run must start its log within
       // that time to meet one of them.
       for (int s = 0; s < 30; ++s) {
         std::time_t momento = std::time(nullptr) + s;
         char nombre_log[64];
         // The pattern has to match the program's own log names in local time, or the links would
         // lie beside the real log instead of in its way.
         std::strftime(nombre_log, sizeof nombre_log, "optimizar_%Y%m%d_%H%M%S.log",
                       std::localtime(&momento));
         fs::create_symlink(t.victima, logs + "/" + nombre_log);
       }
     },
     true,
     3,
     {"No fue posible crear el archivo de log"},
     std::nullopt},
};

TEST_P(Trampas, ForgedJournalsAndPlantedLinksChangeNoFile) {
  const CasoTrampa& c = GetParam();
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  // This first run leaves the archived copy that a forged journal could put back over the live
  // database.
  ASSERT_EQ(e.correr("ACME").status, 0);
  const Trampa t{e, d, e.aux() + "/victima.fdb", diario_de(d, "ACME")};
  escribir_archivo(t.victima, "no tocar\n");
  ASSERT_NO_FATAL_FAILURE(c.preparar(t));
  // Makes the live database differ from the archived copy by one row. If the archive held n rows
  // and were put back, the count would fall from n + 1 to n and the check below would fail.
  ejecutar_sql(d + "/ACME.fdb", "INSERT INTO DATOS VALUES (?, ?)", {"999999", "escrito después"});
  const int64_t filas = contar_filas(d + "/ACME.fdb");
  // The row about the log file needs the prepared folder as the program's log folder, so it calls
  // the program directly; the others use the usual one.
  const Resultado r = c.en_carpeta_de_enlaces
                          ? correr_sanabase({e.configuracion("ACME"), e.aux() + "/logs-enlaces"})
                          : e.correr("ACME");
  // The victim must keep both its place and its content: reading it fails if it was moved, and the
  // text differs if something was written through a link.
  EXPECT_EQ(leer_archivo(t.victima), "no tocar\n");
  EXPECT_EQ(contar_filas(d + "/ACME.fdb"), filas);
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  EXPECT_TRUE(fs::is_regular_file(d + "/ACME_ANT_TEMP_ZTS.fdb"));
  EXPECT_EQ(r.status, c.status) << r.salida;
  for (const std::string& texto : c.con) EXPECT_TRUE(contiene(r.salida, reemplazar_d(texto, d))) << r.salida;
  // Rows about a forged journal require it to stay for someone to look at; the row with the link
  // at the temporary name requires a completed cycle, which leaves none.
  if (c.queda_el_diario) {
    EXPECT_EQ(fs::exists(t.diario), *c.queda_el_diario);
  }
}

INSTANTIATE_TEST_SUITE_P(Archivos, Trampas, ::testing::ValuesIn(kTrampas),
                         [](const ::testing::TestParamInfo<CasoTrampa>& i) { return i.param.nombre; });

}  // namespace

TEST(Archivos, AnUnreadableJournalAndTheArchivedFileItGuardsAreNeverDeleted) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  ASSERT_EQ(e.correr("ACME").status, 0);
  const std::string diario = diario_de(d, "ACME");
  // Content that does not parse as a journal at all, unlike the forged ones above, which are well
  // formed.
  escribir_archivo(diario, "\x01\x02 no es una bitácora\n");
  ::chmod(diario.c_str(), 0600);
  const std::string archivada = d + "/ACME_ANT_TEMP_ZTS.fdb";
  const std::string huella = huella_datos(archivada);
  // Two runs in a row, because the refusal must change nothing: the second has to find the same
  // files and give the same advice as the first.
  for (int corrida = 1; corrida <= 2; ++corrida) {
    SCOPED_TRACE(corrida);
    Resultado r = e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    // The advice names each file and what it is, and never asks to delete a database.
    EXPECT_TRUE(
        contiene(r.salida, "Optimización de ACME:\n\n  *** La bitácora de mantenimiento " + diario +
                               " está dañada. Archivos de ACME: " + d +
                               "/ACME.fdb: la base de datos de la empresa, en servicio; " + archivada +
                               ": el original que apartó el último mantenimiento, completo; " + diario +
                               ": la bitácora de mantenimiento, que no se puede usar. No se movió ni se "
                               "borró ningún archivo. No borre ninguna base de datos; cuando haya "
                               "revisado los archivos, borre la bitácora.\n\n"))
        << r.salida;
    EXPECT_TRUE(fs::exists(diario));
    EXPECT_EQ(huella_datos(archivada), huella);
    EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  }
}

TEST(Espacio, TooLittleRoomFailsTheCompanyBeforeItLeavesService) {
  Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA"}, 20000);
  const std::string d = e.datos().ruta();
  // Only the backup folder gets the small disk; the data folder keeps its space, so the message
  // must name Respaldos.
  DiscoPequeno disco(d + "/Respaldos", "1m");
  ASSERT_TRUE(disco.montado());
  const std::string previo = d + "/Respaldos/ACME_MANTENIMIENTO.fbk";
  // Written after the mount, which would otherwise hide it. The text stands for an earlier backup
  // and must be unchanged after the refusal.
  escribir_archivo(previo, "respaldo anterior\n");
  Resultado r = e.correr("ACME");
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(
      contiene(r.salida, "Optimización de ACME:\n\n  *** No hay espacio libre suficiente en la carpeta " + d +
                             "/Respaldos para el mantenimiento de ACME: se necesitan "))
      << r.salida;
  EXPECT_TRUE(
      contiene(r.salida, " bytes libres. La base de datos sigue en línea y no se cambió ningún archivo.\n"))
      << r.salida;
  EXPECT_FALSE(contiene(r.salida, "Poniendo fuera de línea")) << r.salida;
  // No step recorded means that not even the offline step ran: the space is checked before the
  // company's users are affected.
  EXPECT_EQ(leer_si_existe(e.bin() + "/pasos"), "");
  EXPECT_EQ(leer_archivo(previo), "respaldo anterior\n");
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
}

// The server removes the file of a failed backup; the last good backup must not be that file.
TEST(Espacio, AFailedBackupKeepsTheLastGoodOne) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  Resultado primera = e.correr("ACME");
  ASSERT_TRUE(contiene(primera.salida, "1 bases de datos se optimizaron correctamente.\n")) << primera.salida;
  const std::string respaldo = d + "/Respaldos/ACME_MANTENIMIENTO.fbk";
  ASSERT_TRUE(fs::is_regular_file(respaldo)) << leer_si_existe(e.bin() + "/pasos");
  const std::string antes = leer_archivo(respaldo);
  // An empty backup would make the comparison at the end pass without proving anything.
  ASSERT_FALSE(antes.empty());
  // The wrapper removes the file that gbak was told to write and then fails. The earlier backup
  // survives only if gbak was given another name to write to.
  e.inyectar("respaldo", "borrar_salida_y_fallar");
  Resultado r = e.correr("ACME");
  EXPECT_TRUE(
      contiene(r.salida, "Ocurrió un error al respaldar la base de datos ACME: falla inyectada en respaldo"))
      << r.salida;
  ASSERT_TRUE(fs::is_regular_file(respaldo)) << r.salida;
  // The contents are compared, not just the file's presence, so a backup rewritten by the failed
  // run would be noticed.
  EXPECT_EQ(leer_archivo(respaldo), antes);
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
}

TEST(Ciclo, ANameThatIsNotAFileNameFailsThatCompanyOnly) {
  // Five registered names, of which only ACME has a database. "A/../ACME" would lead back to
  // ACME's own files if it were used as part of a path.
  Ejecucion e({"..", ".", "A/../ACME", "X\x01Y", "ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  Resultado r = e.correr("..,.,A/../ACME,X\x01Y,ACME");
  EXPECT_EQ(r.status, 0) << r.salida;
  // The names as the log shows them: the control character in the last one is printed as a
  // question mark, so it does not reach the log raw.
  for (const std::string visible : {"..", ".", "A/../ACME", "X?Y"}) {
    SCOPED_TRACE(visible);
    EXPECT_TRUE(
        contiene(r.salida, "  *** El nombre de empresa \"" + visible +
                               "\" no sirve como nombre de archivo de base de datos; no se procesó.\n"))
        << r.salida;
  }
  // The totals add up to the five names selected: 1 completed and 4 refused.
  EXPECT_TRUE(contiene(r.salida,
                       "1 bases de datos se optimizaron correctamente.\n4 bases de datos no se optimizaron "
                       "por errores.\n"))
      << r.salida;
  EXPECT_FALSE(fs::exists(d + "/Respaldos/.._MANTENIMIENTO_EN_CURSO.txt"));
}

// A second name of the company's database would lead, after the cycle, to the set-aside original:
// refused before the offline step, the database untouched; with one name again it is maintained.
TEST(Ciclo, ADatabaseWithASecondHardLinkIsRefusedBeforeTheOfflineStep) {
  Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA"});
  const std::string d = e.datos().ruta();
  const std::string bd = d + "/ACME.fdb", enlace = d + "/ERP_ACME.fdb";
  // Both names now lead to the same inode, whose link count becomes 2, the number the message
  // quotes.
  fs::create_hard_link(bd, enlace);
  const int64_t filas = contar_filas(bd);
  Resultado r = e.correr("ACME,BETA");
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(
      contiene(r.salida, "Optimización de ACME:\n\n  *** La base de datos " + bd +
                             " de ACME tiene 2 enlaces duros (stat): después del mantenimiento, quien "
                             "la abriera por otro de esos nombres escribiría en la base de datos "
                             "original apartada, no en la que queda en servicio. No se tocó y no se "
                             "procesó; deje un solo nombre al archivo (find -samefile " +
                             bd + " muestra los demás).\n"))
      << r.salida;
  // The refusal concerns ACME alone; BETA, selected after it, is still maintained.
  EXPECT_TRUE(contiene(r.salida,
                       "1 bases de datos se optimizaron correctamente.\n1 bases de datos no se optimizaron "
                       "por errores.\n"))
      << r.salida;
  EXPECT_FALSE(contiene(e.pasos(), "ACME")) << e.pasos();
  EXPECT_TRUE(en_linea(bd));
  EXPECT_EQ(contar_filas(bd), filas);
  // The program must not settle the matter by removing a name: both are still there until the test
  // deletes one.
  EXPECT_EQ(fs::hard_link_count(bd), 2u);
  fs::remove(enlace);
  EXPECT_TRUE(contiene(e.correr("ACME").salida, "1 bases de datos se optimizaron correctamente.\n"));
}

TEST(Ciclo, ToolsGetNoSettingsAndTheProgramNoCoreFile) {
  Ejecucion e({"ACME"}, {"ACME"});
  // The mere presence of this file makes the wrapper tools write down their environment and limits
  // in "entorno".
  escribir_archivo(e.bin() + "/registrar_entorno", "");
  // The last argument adds a variable to the program's environment. The tools it starts must see
  // neither the name nor the value.
  Resultado r = e.correr("ACME", "EM", kCreds, {"SANABASE_BLOWFISH_KEY=secreto-1234"});
  EXPECT_EQ(r.status, 0) << r.salida;
  const std::string entorno = leer_archivo(e.bin() + "/entorno");
  EXPECT_FALSE(contiene(entorno, "SANABASE_")) << entorno;
  EXPECT_FALSE(contiene(entorno, "secreto-1234"));
  // PATH must still be there, which also shows that the environment was really recorded and that
  // the two checks above did not pass on an empty file.
  EXPECT_TRUE(contiene(entorno, "PATH="));
  // The two zeros are the soft and the hard limit in the layout of Linux's /proc limits table.
  // With the hard limit at 0, an unprivileged process cannot raise the soft one again.
  EXPECT_TRUE(contiene(entorno, "Max core file size        0                    0")) << entorno;
}

// A log file that cannot be written any more (here: a file-size limit put on the program) ends the
// run, and the report still names the reason on standard output. Standard output is a pipe, which
// the limit does not reach.
TEST(Ciclo, LogFileUnwritableMidRunStillShowsTheReasonOnStandardOutput) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string huella = huella_datos(d + "/ACME.fdb");
  e.inyectar("online", "limitar_log");
  // "exec" replaces the shell with the program, so the status that pclose returns is the program's
  // own. Error output is discarded to keep the captured text to standard output.
  const std::string orden = std::string("exec '") + SANABASE_BIN + "' '" + e.configuracion("ACME") + "' '" +
                            e.logs() + "' 2>/dev/null";
  FILE* tuberia = ::popen(orden.c_str(), "r");
  ASSERT_NE(tuberia, nullptr);
  std::string salida;
  char buf[4096];
  // Reads until the program closes its end of the pipe. Calling pclose with output still unread
  // could cut the program off in the middle of a write.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, tuberia)) > 0;) salida.append(buf, n);
  const int status = ::pclose(tuberia);
  // WIFEXITED comes first because exceeding a file-size limit raises SIGXFSZ, which kills a
  // process by default. The program must end by itself with status 3, not die from the signal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  // The whole cycle ran before the log failed, which is why the database is expected in service
  // with its data intact.
  EXPECT_EQ(e.pasos(), "offline\nvalidacion1\nrespaldo\nrestauracion\nvalidacion2\nonline\n");
  const std::string reporte =
      "\n\n  No fue posible escribir en el archivo de log " + e.logs() + "/optimizar_";
  // Searches from the end, so that the report found is the last one in the output; the next check
  // requires that nothing follows its line.
  const auto pos = salida.rfind(reporte);
  ASSERT_NE(pos, std::string::npos) << salida;
  EXPECT_EQ(salida.find('\n', pos + reporte.size()), salida.size() - 1) << salida;
  EXPECT_EQ(salida.rfind(bloque_correcto(d, "ACME"), 0), 0u) << salida;
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
}

// Journals left at each stage, with the files as that stage leaves them (and as an earlier version,
// which restored under the company's name, left them): no database that may hold writes is
// replaced, and only a validated restore takes the company's name.
TEST(Interrupcion, EachJournalStageIsFinishedOrUndoneAsItsFilesAllow) {
  struct Caso {
    const char* nombre;
    const char* etapa;
    std::function<void(const std::string& d)> preparar;
    std::string linea;    // what the next run says first, {d} being the data folder; empty: it fails
    bool con_fila_nueva;  // the row written into the file under the company's name survives
  };
  // Stands for an ERP write made after the cycle: it puts one row into the given file that the
  // archived original lacks, so losing that file shows in the row count.
  const auto escribir_fila = [](const std::string& ruta) {
    ejecutar_sql(ruta, "INSERT INTO DATOS VALUES (?, ?)", {"999999", "escrito después"});
  };
  const Caso casos[] = {
      {"validada bajo el nombre oculto", "validada",
       [&](const std::string& d) {
         // The row goes in while the file still has the company's name; the rename then leaves
         // that name free, as when a run stops between validating the restore and putting it in
         // place.
         escribir_fila(d + "/ACME.fdb");
         fs::rename(d + "/ACME.fdb", d + "/ACME_RESTAURADA_TEMP_ZTS.fdb");
       },
       "la restauración ya estaba validada: tomó el nombre {d}/ACME.fdb y se puso de nuevo en línea la base "
       "de datos anterior {d}/ACME_ANT_TEMP_ZTS.fdb.",
       true},
      {"restauración terminada de una versión anterior", "movida",
       [&](const std::string& d) { escribir_fila(d + "/ACME.fdb"); },
       "la restauración había terminado: se conservó la base de datos restaurada {d}/ACME.fdb y se puso de "
       "nuevo en línea la base de datos anterior {d}/ACME_ANT_TEMP_ZTS.fdb.",
       true},
      {"restauración cortada por un disco lleno", "movida",
       [&](const std::string& d) {
         // An empty file under the company's name stands for a restore that was cut off. It is no
         // usable database, so the original has to come back over it.
         fs::remove(d + "/ACME.fdb");
         escribir_archivo(d + "/ACME.fdb", "");
       },
       "se restituyó la base de datos original desde el archivo {d}/ACME_ANT_TEMP_ZTS.fdb.", false},
      {"devolución sobre una base de datos en servicio", "devolviendo",
       [&](const std::string& d) { escribir_fila(d + "/ACME.fdb"); }, "", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    // A complete run supplies real files for every stage: a restored database under the company's
    // name and the original beside it.
    ASSERT_EQ(e.correr("ACME").status, 0);
    const std::string original = huella_datos(d + "/ACME_ANT_TEMP_ZTS.fdb");
    c.preparar(d);
    const std::string diario = diario_de(d, "ACME");
    // The journal is written by hand in the program's key=value form. It names the original by its
    // visible archived name, with no hidden name that depends on a cycle.
    escribir_archivo(diario, "empresa=ACME\nbase_de_datos=" + d + "/ACME.fdb\narchivo_original=" + d +
                                 "/ACME_ANT_TEMP_ZTS.fdb\netapa=" + c.etapa + "\n");
    ::chmod(diario.c_str(), 0600);
    // Counted after the preparation and in the file that then holds the new row: for "validada"
    // that is the restore's temporary name, otherwise the company's. The same number must be found
    // under the company's name at the end.
    const int64_t filas =
        c.con_fila_nueva
            ? contar_filas(d + "/ACME" +
                           (std::string(c.etapa) == "validada" ? "_RESTAURADA_TEMP_ZTS.fdb" : ".fdb"))
            : 0;
    Resultado r = e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    const std::string linea = reemplazar_d(c.linea, d);
    // An empty text marks the stage that cannot be settled: the live database may hold new writes,
    // so the company fails and the journal and archived original stay as they were.
    if (linea.empty()) {
      EXPECT_TRUE(contiene(r.salida,
                           "*** No fue posible recuperar el mantenimiento interrumpido de ACME: la "
                           "base de datos " +
                               d + "/ACME.fdb está en servicio y puede tener escrituras nuevas"))
          << r.salida;
      EXPECT_TRUE(contiene(r.salida, "1 bases de datos no se optimizaron por errores.\n")) << r.salida;
      EXPECT_TRUE(fs::exists(diario));
      EXPECT_EQ(huella_datos(d + "/ACME_ANT_TEMP_ZTS.fdb"), original);
    } else {
      // The output must begin with the recovery's line. The same run then goes on to a full cycle,
      // so the totals count one success and the journal is gone.
      EXPECT_EQ(
          r.salida.rfind(
              "Optimización de ACME:\n  Se encontró un mantenimiento interrumpido de ACME: " + linea + "\n",
              0),
          0u)
          << r.salida;
      EXPECT_TRUE(contiene(r.salida, "1 bases de datos se optimizaron correctamente.\n")) << r.salida;
      EXPECT_FALSE(fs::exists(diario));
      // With no new row to keep, the data must be exactly the original's.
      if (!c.con_fila_nueva) {
        EXPECT_EQ(huella_datos(d + "/ACME.fdb"), original);
      }
    }
    if (c.con_fila_nueva) {
      EXPECT_EQ(contar_filas(d + "/ACME.fdb"), filas);
    }
    EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  }
}

// The restored file takes the original's place in every respect the ERP and the server rely on.
TEST(Restauracion, TheRestoredFileKeepsTheOriginalsOwnerModeAndPageSize) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string bd = d + "/ACME.fdb";
  // 16 KiB pages and an index whose key does not fit in a page of 8 KiB.
  fs::remove(bd);
  const auto cred = credenciales_sysdba();
  const std::string sql = d + "/crear.sql";
  // Firebird limits an index key to roughly a quarter of the page. The key of 3500 bytes fits
  // under 16384 / 4 = 4096 but not under 8192 / 4 = 2048, so a restore with smaller pages could
  // not build this index.
  escribir_archivo(
      sql, "CREATE DATABASE '127.0.0.1:" + bd +
               "' PAGE_SIZE 16384 DEFAULT CHARACTER SET NONE;\n"
               "CREATE TABLE DATOS (ID INTEGER NOT NULL PRIMARY KEY, TEXTO VARCHAR(200));\n"
               "CREATE TABLE LARGA (CLAVE VARCHAR(3500));\nCREATE INDEX LARGA_CLAVE ON LARGA (CLAVE);\n"
               "INSERT INTO LARGA VALUES ('x');\nINSERT INTO DATOS VALUES (1, 'uno');\nCOMMIT;\n");
  ASSERT_EQ(std::system(("/usr/bin/isql-fb -q -user '" + cred.user + "' -password '" + cred.password +
                         "' -i '" + sql + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  // A file that the server creates belongs to the server's account, so the restored one can have
  // the owner "daemon" only if the run sets it. This step needs root.
  ASSERT_EQ(std::system(("chown daemon:firebird '" + bd + "' && chmod 0664 '" + bd + "'").c_str()), 0);
  struct stat antes;
  ASSERT_EQ(::stat(bd.c_str(), &antes), 0);

  Resultado r = e.correr("ACME");
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_NE(r.salida.find("1 bases de datos se optimizaron correctamente.\n"), std::string::npos) << r.salida;
  struct stat despues;
  ASSERT_EQ(::stat(bd.c_str(), &despues), 0);
  // The archived original still holds its inode, so a different number under the company's name
  // proves that this is another file. Without this check, an untouched original would pass all
  // those that follow.
  EXPECT_NE(despues.st_ino, antes.st_ino) << "no es el archivo restaurado";
  EXPECT_EQ(despues.st_uid, antes.st_uid);
  EXPECT_EQ(despues.st_gid, antes.st_gid);
  // The mask keeps the permission bits and the setuid, setgid and sticky bits, and drops the file
  // type that st_mode also holds.
  EXPECT_EQ(despues.st_mode & 07777, 0664u);
  EXPECT_EQ(sanabase::tamano_pagina(bd), 16384u);
  EXPECT_TRUE(en_linea(bd));
}
