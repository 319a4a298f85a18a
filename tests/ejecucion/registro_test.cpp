#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "sanabase/reinicio.h"
#include "test_util.h"

using namespace sanabase;

TEST(Registro, IndentAndOpenLinesReachStdoutAndFileAlike) {
  CarpetaTemporal dir;
  estado().ruta_log_file = dir.ruta() + "/x.log";
  estado().empresa = "ACME";
  testing::internal::CaptureStdout();
  log(mensaje_diagnosticando(), 1, false);
  log(mensaje_diagnostico_exitoso(), 0, true);
  log("", 1, true);
  log("", 0, true);
  log("a\nb\n", 1, true);
  std::string salida = testing::internal::GetCapturedStdout();
  const std::string esperado = "  Diagnosticando base de datos ACME... ok\n  \n\n  a\nb\n\n";
  EXPECT_EQ(salida, esperado);
  EXPECT_EQ(read_log_file(), esperado);
}

// The log folder may be shared: a file or link standing at the log's name is never written.
TEST(Registro, NeverWritesThroughAnExistingFileOrLink) {
  CarpetaTemporal dir;
  const std::string victima = dir.ruta() + "/victima";
  for (bool enlace : {false, true}) {
    SCOPED_TRACE(enlace ? "enlace" : "archivo");
    reiniciar_proceso();
    escribir_archivo(victima, "intacto\n");
    estado().ruta_log_file = dir.ruta() + "/x.log";
    std::filesystem::remove(estado().ruta_log_file);
    if (enlace)
      std::filesystem::create_symlink(victima, estado().ruta_log_file);
    else
      escribir_archivo(estado().ruta_log_file, "previo\n");
    testing::internal::CaptureStdout();
    EXPECT_THROW(log("texto", 0, true), std::runtime_error);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "texto\n");
    EXPECT_EQ(leer_archivo(victima), "intacto\n");
    if (!enlace) {
      EXPECT_EQ(leer_archivo(estado().ruta_log_file), "previo\n");
    }
  }
}

TEST(Registro, OwnerOnlyFileReadBackAndNoReadWithoutFile) {
  CarpetaTemporal dir;
  estado().ruta_log_file = dir.ruta() + "/x.log";
  testing::internal::CaptureStdout();
  log(mensaje_empresas_ok(0), 0, true);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_log_file(), "0 bases de datos se optimizaron correctamente.\n");
  struct stat info;
  ASSERT_EQ(::lstat(estado().ruta_log_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  estado().ruta_log_file.clear();
  testing::internal::CaptureStdout();
  log("solo pantalla", 0, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "solo pantalla\n");
  EXPECT_THROW(read_log_file(), std::runtime_error);
}

TEST(Registro, UnwritableFileFailsAfterStdout) {
  estado().ruta_log_file = "/nonexistent-folder/x.log";
  testing::internal::CaptureStdout();
  try {
    log("texto", 0, true);
    ADD_FAILURE() << "log no falló";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/x.log"), std::string::npos);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "texto\n");
}
