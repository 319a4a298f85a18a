// Whole runs of the program against the real server, with the real gbak and gfix behind wrapper
// tools that inject a fault at one chosen step.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "fb_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

const std::string kTools = std::string(SANABASE_TESTS_DIR) + "/fake_tools/envoltura_con_fallas.sh";

// A data folder, wrapper tools and a log folder for whole runs.
class Ejecucion {
 public:
  // One wrapper script is installed under both tool names. The configuration written by correr
  // names only the path of gbak; gfix sits beside it in the same folder.
  Ejecucion(const std::vector<std::string>& empresas, const std::vector<std::string>& archivos,
            int filas = 500)
      : datos_(empresas, archivos, filas) {
    fs::create_directories(bin());
    fs::copy_file(kTools, bin() + "/gbak");
    fs::copy_file(kTools, bin() + "/gfix");
    fs::create_directories(logs());
  }
  const CarpetaDatos& datos() const { return datos_; }
  std::string bin() const { return aux_.ruta() + "/bin"; }
  std::string logs() const { return aux_.ruta() + "/logs"; }
  std::string aux() const { return aux_.ruta(); }
  // The tool steps in the order they ran, one per line.
  std::string pasos() const { return fs::exists(bin() + "/pasos") ? leer_archivo(bin() + "/pasos") : ""; }

  // Leaves the order for the wrapper as one line, for example "respaldo fallar", and must be
  // called before correr. The file validaciones is removed so that nothing from an earlier run is
  // carried over.
  void inyectar(const std::string& paso, const std::string& accion) const {
    escribir_archivo(bin() + "/accion", paso + " " + accion + "\n");
    fs::remove(bin() + "/validaciones");
  }

  // Runs the program once and keeps its log for log(). The log folder must exist on entry and is
  // emptied first, so the text read afterwards belongs to this run; if several files were left,
  // the last one visited would win. The file pasos is not cleared here.
  Resultado correr(const std::string& seleccion, const std::string& tipo_db = "EM",
                   const std::string& creds = "/etc/firebird/3.0/SYSDBA.password") const {
    fs::remove(bin() + "/validaciones");
    const std::string conf = aux_.ruta() + "/conf.txt";
    escribir_archivo(conf, "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=" + tipo_db +
                               "\nEMPRESAS_SELECCIONADAS=" + seleccion + "\nRUTA_CONEX=" + datos_.ruta() +
                               "\nRUTA_GBAK=" + bin() + "/gbak\nRUTA_SYSDBA_PASSWORD=" + creds + "\n");
    for (const auto& e : fs::directory_iterator(logs())) fs::remove(e.path());
    Resultado r = correr_sanabase({conf, logs()});
    log_.clear();
    // log_ is already empty at this point, so log() returns an empty string instead of the text of
    // an earlier run.
    if (!fs::exists(logs())) return r;  // removed during the run on purpose
    for (const auto& e : fs::directory_iterator(logs())) log_ = leer_archivo(e.path());
    return r;
  }
  const std::string& log() const { return log_; }

  // Waits for a tool that outlived the killed program.
  void esperar_huerfano() const {
    if (!fs::exists(bin() + "/huerfano")) return;
    const std::string pid = leer_archivo(bin() + "/huerfano");
    // Only the first line counts: "4321\n" gives /proc/4321, a folder that exists as long as the
    // process does.
    const std::string proc = "/proc/" + pid.substr(0, pid.find('\n'));
    // Waits at most 600 times 100 ms, one minute, and then goes on even if the process is still
    // there.
    for (int i = 0; i < 600 && fs::exists(proc); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::remove(bin() + "/huerfano");
  }

 private:
  CarpetaDatos datos_;
  CarpetaTemporal aux_;
  mutable std::string log_;
};

// True when the database is in normal service (a SYSDBA attachment also works on a shut-down one).
bool en_linea(const std::string& ruta) {
  sanabase::Conexion c = conectar_prueba(ruta);
  auto fila = c.cursor();
  fila.ejecutar("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE");
  auto valor = fila.primera();
  c.commit_y_cerrar();
  // Mode 0 is the normal online state. A missing row or a null value counts as not online.
  return valor && (*valor)[0] == std::optional<std::string>("0");
}

// The complete text of one successful cycle, in step order, with the diagnosis once before the
// backup and once after the restore. The tests compare it character by character, so spacing and
// line ends matter as much as the words.
std::string bloque_exito(const std::string& datos, const std::string& empresa) {
  const std::string bd = datos + "/" + empresa + ".fdb";
  const std::string ant = datos + "/" + empresa + "_ANT_TEMP_ZTS.fdb";
  return "Optimización de " + empresa + ":\n" + "  Poniendo fuera de línea la base de datos " + empresa +
         "... ok\n" + "  Diagnosticando base de datos " + empresa + "... ok\n" +
         "  Respaldando la base de datos " + empresa + "... ok\n" + "  Moviendo la base de datos " + bd +
         " original al archivo " + ant + "... ok\n" + "  Restaurando respaldo de base de datos " + empresa +
         "... ok\n" + "  Diagnosticando base de datos " + empresa + "... ok\n" +
         "El proceso de optimización terminó correctamente.\n" +
         "Nota: se respaldó la base de datos original en el archivo " + ant +
         ".Puede eliminarlo cuando ya no lo necesite.\n\n";
}

}  // namespace

TEST(Ciclo, TwoCompaniesAndAnUnknownNameEndToEnd) {
  // GAMMA has a database file but is not among the registered companies, so the run has to ignore
  // it by name even though the file is there.
  Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA", "GAMMA"});
  const std::string d = e.datos().ruta();
  // Taken before the run, because afterwards the file under the original name is the restored one.
  const std::string huella_acme = huella_datos(d + "/ACME.fdb"), huella_beta = huella_datos(d + "/BETA.fdb");

  Resultado r = e.correr("ACME,GAMMA,BETA");
  EXPECT_EQ(r.status, 0) << r.salida << r.error;
  // The notice about ignored names comes before the first block, and the blocks follow the order
  // of the selection without GAMMA.
  const std::string esperado =
      "  El proceso ignoró las siguientes empresas debido a que ya no existen en la Administración del "
      "Sistema.\n  GAMMA\n  \n" +
      bloque_exito(d, "ACME") + bloque_exito(d, "BETA") + "2 bases de datos se optimizaron correctamente.\n";
  EXPECT_EQ(r.salida, esperado);
  EXPECT_EQ(e.log(), esperado);

  for (const char* empresa : {"ACME", "BETA"}) {
    SCOPED_TRACE(empresa);
    const std::string bd = d + "/" + empresa + ".fdb";
    EXPECT_TRUE(en_linea(bd));
    // The archived original was taken offline with the rest of the cycle, so it too must be back
    // in service at the end.
    EXPECT_TRUE(en_linea(d + "/" + empresa + "_ANT_TEMP_ZTS.fdb"));
    EXPECT_TRUE(fs::is_regular_file(d + "/Respaldos/" + empresa + "_MANTENIMIENTO.fbk"));
    // This file exists while a cycle is in progress; finding it after a clean end would make the
    // cycle look interrupted.
    EXPECT_FALSE(fs::exists(d + "/Respaldos/" + empresa + "_MANTENIMIENTO_EN_CURSO.txt"));
  }
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella_acme);
  EXPECT_EQ(huella_datos(d + "/BETA.fdb"), huella_beta);
  EXPECT_EQ(huella_datos(d + "/ACME_ANT_TEMP_ZTS.fdb"), huella_acme);

  // A second run replaces the archived copy the first one left.
  r = e.correr("ACME");
  EXPECT_EQ(r.salida, bloque_exito(d, "ACME") + "1 bases de datos se optimizaron correctamente.\n");
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella_acme);
}

TEST(Ciclo, ConfigurationDatabaseUsesSystemFolders) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  // With type CM the cycle works on System/Config.fdb, although the selection still names ACME.
  Resultado r = e.correr("ACME", "CM");
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_NE(r.salida.find("Moviendo la base de datos " + d + "/System/Config.fdb original al archivo " + d +
                          "/System/Config_ANT_TEMP_ZTS.fdb... ok\n"),
            std::string::npos)
      << r.salida;
  EXPECT_NE(r.salida.find("1 bases de datos se optimizaron correctamente.\n"), std::string::npos);
  // The backup keeps the System subfolder below Respaldos, while the archived copy stays beside
  // the original in System.
  EXPECT_TRUE(fs::is_regular_file(d + "/Respaldos/System/Config_MANTENIMIENTO.fbk"));
  EXPECT_TRUE(en_linea(d + "/System/Config.fdb"));
  EXPECT_TRUE(fs::is_regular_file(d + "/System/Config_ANT_TEMP_ZTS.fdb"));
}

// Runs one complete cycle per failing step and compares the whole output, the exit status and the
// tools called. Whatever the step, the database must end online with the same data.
TEST(Ciclo, EachStepFailureRollsBackAndLeavesTheDatabaseInService) {
  struct Caso {
    const char* paso;
    std::string bloque;  // what the block shows after the header, {d} being the data folder
    bool fin_de_ejecucion;
    std::string pasos;  // the tool steps that ran, in order
  };
  const std::string off = "  Poniendo fuera de línea la base de datos ACME... ";
  const std::string diag = "  Diagnosticando base de datos ACME... ";
  const std::string resp = "  Respaldando la base de datos ACME... ";
  // {d} is a placeholder because each case creates its own data folder, whose path is known only
  // inside the loop.
  const std::string mov =
      "  Moviendo la base de datos {d}/ACME.fdb original al archivo {d}/ACME_ANT_TEMP_ZTS.fdb... ok\n";
  const std::string rest = "  Restaurando respaldo de base de datos ACME... ";
  // One failed company still gives a normal end with both counters. The closing online step is the
  // exception, and its expected text leaves this summary out.
  const std::string resumen =
      "0 bases de datos se optimizaron correctamente.\n1 bases de datos no se optimizaron por errores.\n";
  // The step lists show the rollback. A failed offline step is followed by no other tool, while
  // later failures add an online call. Once the restore has begun, the output also holds the line
  // about moving the original aside, which the rollback must undo.
  const Caso casos[] = {
      {"offline",
       off + "\n  *** Se presentó un error al poner fuera de línea ACME: falla inyectada en offline\n\n\n" +
           resumen,
       false, "offline\n"},
      {"validacion1",
       off + "ok\n" + diag +
           "\n  *** Se presentó un error al diagnosticar la base de datos ACME: falla inyectada en "
           "validacion1\n\n\n" +
           resumen,
       false, "offline\nvalidacion1\nonline\n"},
      {"respaldo",
       off + "ok\n" + diag + "ok\n" + resp +
           "\n  *** Ocurrió un error al respaldar la base de datos ACME: falla inyectada en respaldo\n\n\n" +
           resumen,
       false, "offline\nvalidacion1\nrespaldo\nonline\n"},
      {"restauracion",
       off + "ok\n" + diag + "ok\n" + resp + "ok\n" + mov + rest +
           "\n  *** Ocurrió un error al restaurar la base de datos ACME: falla inyectada en "
           "restauracion\n\n\n" +
           resumen,
       false, "offline\nvalidacion1\nrespaldo\nrestauracion\nonline\n"},
      {"validacion2",
       off + "ok\n" + diag + "ok\n" + resp + "ok\n" + mov + rest + "ok\n" + diag +
           "\n  *** Se presentó un error al diagnosticar la base de datos ACME: falla inyectada en "
           "validacion2\n\n\n" +
           resumen,
       false, "offline\nvalidacion1\nrespaldo\nrestauracion\nvalidacion2\nonline\n"},
      // The closing step acts on the archived file; its failure ends the run without a summary.
      {"online",
       off + "ok\n" + diag + "ok\n" + resp + "ok\n" + mov + rest + "ok\n" + diag + "ok\n" +
           "El proceso de optimización terminó correctamente.\nNota: se respaldó la base de datos original "
           "en el archivo {d}/ACME_ANT_TEMP_ZTS.fdb.Puede eliminarlo cuando ya no lo necesite.\n\n" +
           "\n  *** Se presentó un error al poner en línea la base de datos respaldada: falla inyectada en "
           "online\n\n",
       true, "offline\nvalidacion1\nrespaldo\nrestauracion\nvalidacion2\nonline\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.paso);
    // A new folder for each case keeps the files and step records of one failure away from the
    // next.
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    const std::string huella = huella_datos(d + "/ACME.fdb");
    e.inyectar(c.paso, "fallar");
    Resultado r = e.correr("ACME");
    std::string bloque = "Optimización de ACME:\n" + c.bloque;
    // The search starts again from the beginning after each replacement; it ends because the
    // temporary path does not itself contain {d}. The restore case, for example, has two to
    // replace.
    for (auto p = bloque.find("{d}"); p != std::string::npos; p = bloque.find("{d}")) bloque.replace(p, 3, d);
    EXPECT_EQ(r.salida, bloque);
    EXPECT_EQ(e.log(), bloque);
    // A failed step normally counts as a company that was not optimized, with status 0; only the
    // case that ends the whole run gives 3.
    EXPECT_EQ(r.status, c.fin_de_ejecucion ? 3 : 0);
    EXPECT_EQ(e.pasos(), c.pasos);
    EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
    EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
  }
}

TEST(Ciclo, FailureAfterTheMoveAsidePutsTheDatabaseBack) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string huella = huella_datos(d + "/ACME.fdb");
  e.inyectar("respaldo", "quitar_gbak");  // the restore tool is gone after the check
  Resultado r = e.correr("ACME");
  // Unlike a tool that reports an error, a tool that cannot be found ends the run, so the status
  // is 3 and no summary is expected.
  EXPECT_EQ(r.status, 3);
  const std::string fin = "  Restaurando respaldo de base de datos ACME... \n  ";
  ASSERT_NE(r.salida.find(fin), std::string::npos) << r.salida;
  // The search starts at the restore line, so the path has to appear in the reason given after it
  // and not earlier in the output.
  EXPECT_NE(r.salida.find(e.bin() + "/gbak", r.salida.find(fin)), std::string::npos) << r.salida;
  EXPECT_EQ(r.salida.find("bases de datos se optimizaron"), std::string::npos);
  // The archive name must be free again because the original was moved back, not copied.
  EXPECT_FALSE(fs::exists(d + "/ACME_ANT_TEMP_ZTS.fdb"));
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
  EXPECT_FALSE(fs::exists(d + "/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt"));
}

// The program dies at each point of the cycle; the next run puts the database back and completes.
TEST(Interrupcion, KilledAtEachPointTheNextRunRecovers) {
  // What the next run has to do: put the untouched database online, move the original back from
  // the archive, or keep the restored database and put the archived one online.
  enum Recuperacion { en_linea_bd, restituida, en_linea_anterior };
  struct Caso {
    const char* paso;
    const char* accion;
    Recuperacion recuperacion;
  };
  // The original is moved aside between respaldo and restauracion. A death before that finds it in
  // place, one during the restore needs it back, and one from validacion2 on finds a finished
  // restore, so only the archived file is still offline.
  const Caso casos[] = {
      {"offline", "kill9_despues", en_linea_bd},   {"validacion1", "kill9_antes", en_linea_bd},
      {"respaldo", "kill9_antes", en_linea_bd},    {"restauracion", "kill9_solo", restituida},
      {"restauracion", "kill9_antes", restituida}, {"validacion2", "kill9_antes", en_linea_anterior},
      {"online", "kill9_solo", en_linea_anterior},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.paso) + " " + c.accion);
    Ejecucion e({"ACME"}, {"ACME"}, 20000);
    const std::string d = e.datos().ruta();
    const std::string huella = huella_datos(d + "/ACME.fdb");
    e.inyectar(c.paso, c.accion);
    Resultado r = e.correr("ACME");
    // The program itself dies by SIGKILL, which correr_sanabase reports as 137, so none of its own
    // clean-up can have run.
    EXPECT_EQ(r.status, 128 + 9) << r.salida;
    // A restore killed in its client goes on in the server: the next run must wait for it.
    if (std::string(c.paso) != "restauracion") e.esperar_huerfano();

    // Same folder and same arguments: the recovery has to work from what the killed run left on
    // disk.
    r = e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    const std::string inicio = "  Se encontró un mantenimiento interrumpido de ACME: ";
    const std::string linea =
        inicio +
        (c.recuperacion == restituida
             ? "se restituyó la base de datos original desde el archivo " + d + "/ACME_ANT_TEMP_ZTS.fdb.\n"
         : c.recuperacion == en_linea_bd
             ? "se puso de nuevo en línea la base de datos " + d + "/ACME.fdb.\n"
             : "se puso de nuevo en línea la base de datos anterior " + d + "/ACME_ANT_TEMP_ZTS.fdb.\n");
    // Position 0 requires the recovery line to come directly after the block header, ahead of any
    // step of the new cycle.
    EXPECT_EQ(r.salida.rfind("Optimización de ACME:\n" + linea, 0), 0u) << r.salida;
    // Recovery alone is not enough; the same run must go on and complete a full cycle.
    EXPECT_NE(r.salida.find("1 bases de datos se optimizaron correctamente.\n"), std::string::npos)
        << r.salida;
    EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
    EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
    EXPECT_FALSE(fs::exists(d + "/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt"));
  }
}

TEST(Interrupcion, TerminatedAtEachPointLeavesTheDatabaseInPlace) {
  struct Caso {
    const char* paso;
    const char* accion;
  };
  // SIGTERM arrives after the offline step, or as each later step starts, so every stage between
  // going offline and the closing step is covered.
  const Caso casos[] = {
      {"offline", "term_despues"},    {"validacion1", "term_antes"}, {"respaldo", "term_antes"},
      {"restauracion", "term_antes"}, {"validacion2", "term_antes"}, {"online", "term_antes"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.paso);
    // BETA is there to show that the run stops: after the signal its block must not even begin.
    Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA"}, 20000);
    const std::string d = e.datos().ruta();
    const std::string huella = huella_datos(d + "/ACME.fdb");
    e.inyectar(c.paso, c.accion);
    Resultado r = e.correr("ACME,BETA");
    // Status 3 and not 128 + 15 = 143 shows that the program handled the signal and ended by
    // itself, after putting the database back.
    EXPECT_EQ(r.status, 3) << r.salida;
    EXPECT_NE(r.salida.find("\n  El proceso fue interrumpido por la señal SIGTERM.\n"), std::string::npos)
        << r.salida;
    EXPECT_EQ(r.salida.find("Optimización de BETA"), std::string::npos);
    EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
    EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
    // With no such file left, the next run has nothing to recover, in contrast to the SIGKILL
    // cases.
    EXPECT_FALSE(fs::exists(d + "/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt"));
  }
}

// Failures before any cycle end the run through the general failure report, with status 3.
TEST(Ciclo, StartUpFailuresEndTheRunWithTheReport) {
  Ejecucion e({"ACME"}, {"ACME"});
  escribir_archivo(e.aux() + "/mala.password", "ISC_USER=SYSDBA\nISC_PASSWORD=\"no-es-esta\"\n");
  // The file can be read but its password is wrong, so the failure comes from the server and its
  // message must reach the report.
  Resultado r = e.correr("ACME", "EM", e.aux() + "/mala.password");
  EXPECT_EQ(r.status, 3);
  // The report opens the output, which shows that no company block had started.
  EXPECT_EQ(r.salida.rfind("\n  ", 0), 0u) << r.salida;
  EXPECT_NE(r.salida.find("Your user name and password are not defined"), std::string::npos) << r.salida;
  // The rejected password must not appear in the output, and the next check extends this to the
  // log, which has to be identical.
  EXPECT_EQ(r.salida.find("no-es-esta"), std::string::npos);
  EXPECT_EQ(e.log(), r.salida);

  r = e.correr("ACME", "EM", e.aux() + "/no-existe.password");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida,
            "\n  No se encontró el archivo con las credenciales de SYSDBA (SYSDBA.password). Verifique la "
            "ruta en el "
            "archivo de configuración.\n");

  // This case comes last because the tool stays removed for any later run on the same folder.
  fs::remove(e.bin() + "/gbak");
  r = e.correr("ACME");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida,
            "\n  No es posible continuar con el proceso de mantenimiento debido a que no se encuentra la "
            "herramienta "
            "gbak de Firebird.\nCorriga la ruta a la herramienta para continuar.\n");
  // None of the three failed runs may have left the database offline.
  EXPECT_TRUE(en_linea(e.datos().ruta() + "/ACME.fdb"));
}

// A log file that cannot be written any more ends the run, and the report still names the reason
// on standard output.
TEST(Ciclo, LogFileLostMidRunStillShowsTheReasonOnStandardOutput) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string huella = huella_datos(d + "/ACME.fdb");
  // The log folder disappears at the last tool step, when the database has already been restored
  // and checked.
  e.inyectar("online", "quitar_logs");
  Resultado r = e.correr("ACME");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(e.pasos(), "offline\nvalidacion1\nrespaldo\nrestauracion\nvalidacion2\nonline\n");
  // Only the start of the file name is compared, since the rest varies from run to run.
  const std::string reporte = "\n\n  No fue posible abrir el archivo de log " + e.logs() + "/optimizar_";
  const auto pos = r.salida.rfind(reporte);
  ASSERT_NE(pos, std::string::npos) << r.salida;
  // The first line end after the report must be the last character of the output: the reason takes
  // one line and nothing follows it.
  EXPECT_EQ(r.salida.find('\n', pos + reporte.size()), r.salida.size() - 1) << r.salida;
  // The success block is still printed in full at the start, so losing the log hides nothing on
  // standard output.
  EXPECT_EQ(r.salida.rfind(bloque_exito(d, "ACME"), 0), 0u) << r.salida;
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
}
