// The program as a newcomer runs it: command line, exit statuses, the log file.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace {

// Mistakes with options print this text too, sometimes after a line naming the unknown option. The
// --restore and --verify forms have usage texts of their own.
const std::string kUso =
    "Parametros incorrectos.\nuso: sanabase.exe <archivo de configuracion> [<ruta para archivo log>] "
    "[<destinatarios de correo>] [<alias>]\n";
// Printed ahead of anything else when the log folder is left out or is not a folder. The run goes
// on, so the exit status comes from what happens later.
const std::string kSinLog =
    "La ruta para archivar logs está incorrecta, se continuará sin registrar el log.\n";

}  // namespace

TEST(LineaDeOrdenes, BadArgumentCountPrintsUsageAndExitsTwo) {
  // No arguments and five arguments are the nearest counts outside the accepted range of one to
  // four.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c", "d", "e"}}) {
    Resultado r = correr_sanabase(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.salida, kUso);
  }
}

TEST(LineaDeOrdenes, MissingConfigurationFileIsTheGeneralFailureWithStatusThree) {
  CarpetaTemporal dir;
  // With no log folder given, the warning about logs comes before the failure text, which starts
  // with a line break and two blanks.
  Resultado r = correr_sanabase({dir.ruta() + "/no-existe.txt"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida, kSinLog + "\n  No fue posible abrir el archivo de configuración " + dir.ruta() +
                          "/no-existe.txt: no existe el archivo o la carpeta\n");
}

TEST(LineaDeOrdenes, LogFolderThatIsAFileIsRefused) {
  CarpetaTemporal dir;
  escribir_archivo(dir.ruta() + "/archivo", "");
  // Four arguments is the most the command line takes, so this gets past the count check. The
  // configuration is missing as well, which gives status 3; only the start of the output is
  // compared, to pin the log warning.
  Resultado r = correr_sanabase({dir.ruta() + "/no-existe.txt", dir.ruta() + "/archivo", "x", "y"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida.rfind(kSinLog, 0), 0u) << r.salida;
}

TEST(LineaDeOrdenes, ForeignConfigurationExitsOne) {
  CarpetaTemporal dir;
  // TIPO_DB is absent too, which by itself would be a general failure with status 3. Status 1
  // shows that the foreign process is noticed first.
  escribir_archivo(dir.ruta() + "/c.txt", "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=X\n");
  Resultado r = correr_sanabase({dir.ruta() + "/c.txt", dir.ruta()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.salida,
            "No fue posible leer el archivo de configuración\n.El archivo de configuración es para otro "
            "proceso.\n");
  // Nothing named a log file yet, so none was written.
  for (const auto& e : std::filesystem::directory_iterator(dir.ruta())) {
    EXPECT_EQ(e.path().filename().string().rfind("optimizar_", 0), std::string::npos);
  }
}

// RUTA_CONEX is not needed to read the file, only later by the run. By then the log file has its
// name, so the failure reaches both standard output and the log.
TEST(LineaDeOrdenes, AbsentDataFolderKeyEndsRunAfterLogFileIsNamed) {
  CarpetaTemporal dir;
  escribir_archivo(dir.ruta() + "/c.txt", "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\n");
  Resultado r = correr_sanabase({dir.ruta() + "/c.txt", dir.ruta()});
  EXPECT_EQ(r.status, 3);
  const std::string esperado =
      "\n  Falta la clave \"RUTA_CONEX\" en el archivo de configuración " + dir.ruta() + "/c.txt.\n";
  EXPECT_EQ(r.salida, esperado);
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(dir.ruta())) {
    // The rest of the name is the date and time of the run, so the file is found by its prefix.
    // Without a match log stays empty and the comparison below fails.
    if (e.path().filename().string().rfind("optimizar_", 0) == 0) log = leer_archivo(e.path());
  }
  EXPECT_EQ(log, esperado);
}

TEST(LineaDeOrdenes, HelpAndVersionExitZeroAndReadNothingElse) {
  Resultado ayuda = correr_sanabase({"--help"});
  EXPECT_EQ(ayuda.status, 0);
  EXPECT_EQ(ayuda.salida.rfind("uso: sanabase [<opción>] <archivo de configuracion>", 0), 0u) << ayuda.salida;
  EXPECT_NE(ayuda.salida.find("--version"), std::string::npos);
  EXPECT_EQ(ayuda.error, "");
  // The short form every tool knows, never a configuration file named "-h".
  const Resultado corta = correr_sanabase({"-h"});
  EXPECT_EQ(corta.status, 0);
  EXPECT_EQ(corta.salida, ayuda.salida);

  Resultado version = correr_sanabase({"--version"});
  EXPECT_EQ(version.status, 0);
  // The expected version is joined to its neighbours as adjacent string literals, so the macro has
  // to be defined as a quoted string.
  EXPECT_EQ(version.salida, "sanabase " SANABASE_VERSION_ESPERADA "\n");
}

TEST(LineaDeOrdenes, OptionsComeFirstAndAloneOrTheUsageIsPrinted) {
  struct Caso {
    std::vector<std::string> args;
    std::string antes_del_uso;
  };
  // An unknown option is named before the usage text. A known one with an extra argument gets the
  // usage text alone, hence the empty strings.
  const Caso casos[] = {
      {{"--ayuda"}, "Opción desconocida: --ayuda\n"},
      {{"--"}, "Opción desconocida: --\n"},
      {{"--help", "extra"}, ""},
      {{"-h", "extra"}, ""},
      {{"--version", "c.txt"}, ""},
      // A configuration file named like an option is taken for one.
      {{"--c.txt", "/tmp"}, "Opción desconocida: --c.txt\n"},
  };
  for (const Caso& c : casos) {
    Resultado r = correr_sanabase(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0];
    EXPECT_EQ(r.salida, c.antes_del_uso + kUso) << c.args[0];
  }
}

TEST(LineaDeOrdenes, RestoreTakesAConfigurationACompanyAndAnOptionalBackupAfterItsOptions) {
  // Unlike the general usage text, this one is printed without a "Parametros incorrectos." line
  // before it.
  const std::string uso =
      "uso: sanabase --restore [--log <ruta para archivo log>] [--yes] <archivo de configuracion> <empresa> "
      "[<respaldo>]\n";
  const std::vector<std::string> casos[] = {
      {"--restore"},
      {"--restore", "c.txt"},
      {"--restore", "c.txt", "ACME", "r.fbk", "sobra"},
      {"--restore", "--log", "/tmp", "c.txt"},
      // The log folder comes right after the option, nowhere else.
      {"--restore", "c.txt", "ACME", "--log", "/tmp"},
      {"--restore", "--otra", "c.txt", "ACME"},
      {"--restore", "--yes", "c.txt", "ACME", "--yes"},
      // Each option once.
      {"--restore", "--yes", "--yes", "c.txt", "ACME"},
      {"--restore", "--log", "/tmp", "--log", "/tmp", "c.txt", "ACME"},
      {"--restore", "--log"},
  };
  // The argument count labels a failure, since the first argument is the same in every case.
  for (const auto& args : casos) {
    Resultado r = correr_sanabase(args);
    EXPECT_EQ(r.status, 2) << args.size();
    EXPECT_EQ(r.salida, uso) << args.size();
  }
  CarpetaTemporal dir;
  // Both orders of the two options must be accepted. The missing configuration file proves it:
  // status 3 with the open failure means the arguments were understood, where a refused command
  // line would give 2.
  for (const auto& opciones : {std::vector<std::string>{"--log", dir.ruta(), "--yes"},
                               std::vector<std::string>{"--yes", "--log", dir.ruta()}}) {
    std::vector<std::string> args = {"--restore"};
    args.insert(args.end(), opciones.begin(), opciones.end());
    args.insert(args.end(), {dir.ruta() + "/no-existe.txt", "ACME"});
    Resultado r = correr_sanabase(args);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.salida, "\n  No fue posible abrir el archivo de configuración " + dir.ruta() +
                            "/no-existe.txt: no existe el archivo o la carpeta\n");
  }
  // With no terminal to ask on and no --yes, it refuses before it reads or writes anything.
  std::filesystem::remove_all(dir.ruta());
  // The folder starts empty again, so anything found in it afterwards can only come from the next
  // run.
  std::filesystem::create_directory(dir.ruta());
  // The configuration file does not exist, yet the message is about the terminal and not about
  // opening the file, which shows that the confirmation check comes first. The blank before ACME
  // is trimmed in the message.
  Resultado r = correr_sanabase({"--restore", "--log", dir.ruta(), dir.ruta() + "/no-existe.txt", " ACME"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida,
            "No se restauró ACME: la entrada estándar no es una terminal donde confirmar; para restaurar sin "
            "preguntar, agregue --yes. No se cambió nada.\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.ruta()));
  Resultado ayuda = correr_sanabase({"--help"});
  EXPECT_TRUE(ayuda.salida.find("sanabase --restore [--log <ruta para archivo log>]") != std::string::npos);
}

// Statuses here follow the monitoring convention: 1 is a warning and 3 is unknown. In a plain run,
// 1 stands for a configuration meant for another process or version. Wrong arguments give 2 in
// both.
TEST(LineaDeOrdenes, VerifyTakesOneConfigurationAndOneItCannotReadIsUnknown) {
  Resultado r = correr_sanabase({"--verify"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.salida, "Parametros incorrectos.\nuso: sanabase --verify <archivo de configuracion>\n");
  CarpetaTemporal dir;
  r = correr_sanabase({"--verify", dir.ruta() + "/no-existe.txt"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida,
            "SANABASE VERIFY UNKNOWN - No fue posible leer la configuración: No fue posible abrir el archivo "
            "de configuración " +
                dir.ruta() + "/no-existe.txt: no existe el archivo o la carpeta\n");
  // The configuration database, with no backup yet: a warning, and nothing is created.
  escribir_archivo(dir.ruta() + "/c.txt", "TIPO_DB=CM\nRUTA_CONEX=" + dir.ruta() + "\n");
  // The file has neither VERSION_ARCHIVO nor TIPO_PROCESO, which a maintenance run requires, but
  // --verify accepts it. TIPO_DB=CM selects Config without any EMPRESAS_SELECCIONADAS line, so
  // exactly one company is reported as lacking a backup.
  r = correr_sanabase({"--verify", dir.ruta() + "/c.txt"});
  EXPECT_EQ(r.status, 1);
  // The summary first, as monitoring engines read it.
  EXPECT_EQ(
      r.salida,
      "SANABASE VERIFY WARNING - 0 archivos: coinciden 0, no coinciden 0, ilegibles 0, sin SHA-256 "
      "registrado 0, copias faltantes 0, empresas sin respaldo 1 | 'coinciden'=0;;;0 'no_coinciden'=0;;;0 "
      "'ilegibles'=0;;;0 'sin_registro'=0;;;0 'copias_faltantes'=0;;;0 'empresas_sin_respaldo'=1;;;0\n" +
          dir.ruta() +
          "/Respaldos/System/Config_MANTENIMIENTO.fbk: no hay ningún respaldo guardado de Config\n");
  EXPECT_FALSE(std::filesystem::exists(dir.ruta() + "/Respaldos"));
}
