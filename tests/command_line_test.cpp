// The program as a newcomer runs it: command line, exit statuses, the log file.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace {

// The usage text names one required argument and three optional ones, so one to four are accepted.
// It is compared whole, so a change of wording or spacing must be made here too.
const std::string kUso =
    "Parametros incorrectos.\nuso: sanabase.exe <archivo de configuracion> [<ruta para archivo log>] "
    "[<destinatarios de correo>] [<alias>]\n";
const std::string kSinLog =
    "La ruta para archivar logs está incorrecta, se continuará sin registrar el log.\n";

}  // namespace

TEST(CommandLine, BadArgumentCountPrintsUsageAndExitsTwo) {
  // Zero and five arguments lie just outside the accepted one to four.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b", "c", "d", "e"}}) {
    Resultado r = correr_sanabase(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.salida, kUso);
  }
}

TEST(CommandLine, MissingConfigurationFileIsTheGeneralFailureWithStatusThree) {
  CarpetaTemporal dir;
  Resultado r = correr_sanabase({dir.ruta() + "/no-existe.txt"});
  EXPECT_EQ(r.status, 3);
  // With no log folder on the command line, the notice comes first. It ends in a newline and the
  // failure text begins with one, hence the blank line between them.
  EXPECT_EQ(r.salida, kSinLog + "\n  No fue posible abrir el archivo de configuración " + dir.ruta() +
                          "/no-existe.txt: No such file or directory\n");
}

TEST(CommandLine, LogFolderThatIsAFileIsRefused) {
  CarpetaTemporal dir;
  escribir_archivo(dir.ruta() + "/archivo", "");
  Resultado r = correr_sanabase({dir.ruta() + "/no-existe.txt", dir.ruta() + "/archivo", "x", "y"});
  EXPECT_EQ(r.status, 3);
  // rfind with position 0 can match only at the start, so 0 means the output begins with the
  // notice. The error that follows it is not compared here.
  EXPECT_EQ(r.salida.rfind(kSinLog, 0), 0u) << r.salida;
}

TEST(CommandLine, ForeignConfigurationExitsOne) {
  CarpetaTemporal dir;
  escribir_archivo(dir.ruta() + "/c.txt", "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=X\n");
  Resultado r = correr_sanabase({dir.ruta() + "/c.txt", dir.ruta()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.salida,
            "No fue posible leer el archivo de configuración\n.El archivo de configuración es para otro "
            "proceso.\n");
  // Nothing named a log file yet, so none was written.
  for (const auto& e : std::filesystem::directory_iterator(dir.ruta())) {
    // Here npos means the name does not begin with the prefix; c.txt itself passes this check.
    EXPECT_EQ(e.path().filename().string().rfind("optimizar_", 0), std::string::npos);
  }
}

TEST(CommandLine, AbsentDataFolderKeyEndsRunAfterLogFileIsNamed) {
  CarpetaTemporal dir;
  escribir_archivo(dir.ruta() + "/c.txt", "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\n");
  Resultado r = correr_sanabase({dir.ruta() + "/c.txt", dir.ruta()});
  EXPECT_EQ(r.status, 3);
  const std::string esperado =
      "\n  Falta la clave \"RUTA_CONEX\" en el archivo de configuración " + dir.ruta() + "/c.txt.\n";
  EXPECT_EQ(r.salida, esperado);
  std::string log;
  for (const auto& e : std::filesystem::directory_iterator(dir.ruta())) {
    // The full log name is not known in advance, so it is found by prefix. Without such a file,
    // log stays empty and the last comparison fails.
    if (e.path().filename().string().rfind("optimizar_", 0) == 0) log = leer_archivo(e.path());
  }
  EXPECT_EQ(log, esperado);
}
