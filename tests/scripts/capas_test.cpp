// The include rule between the folders of src/ and inside each: a copy of the tree with one planted
// include.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "suite_pura.h"
#include "test_util.h"

namespace sanabase {
namespace {

namespace fs = std::filesystem;

// Runs the check-layers script on a directory tree and holds both its exit status and its exact
// text to what is expected. Each test passes a root to revisar_capas, which starts the script
// through a pipe and gathers the result. One test uses the repository itself and expects status 0
// with no text; the others copy src into a temporary root, change one thing there and expect
// status 1 with a single line. The real sources are only read, so the tests can run in any order.
Resultado revisar_capas(const std::string& raiz) {
  const std::string guion = std::string(SANABASE_TESTS_DIR) + "/../scripts/check-layers";
  // popen in "r" mode captures stdout alone, so 2>&1 is what brings the script's error text into
  // salida. The single quotes keep paths with spaces in one piece.
  const std::string orden = "bash '" + guion + "' '" + raiz + "' 2>&1";
  Resultado r;
  FILE* tubo = ::popen(orden.c_str(), "r");
  if (tubo == nullptr) throw std::runtime_error("popen");
  char bloque[4096];
  size_t leidos;
  while ((leidos = std::fread(bloque, 1, sizeof bloque, tubo)) > 0) r.salida.append(bloque, leidos);
  const int estado = ::pclose(tubo);
  // pclose returns a wait status, not the exit code: on Linux, exit 1 arrives as 256 and
  // WEXITSTATUS turns it back into 1. A shell ended by a signal gives -1, which matches no
  // expected status.
  r.status = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
  return r;
}

SUITE_PURA(Capas);

TEST(Capas, TheTreeAsItIsKeepsTheRule) {
  const Resultado r = revisar_capas(std::string(SANABASE_TESTS_DIR) + "/..");
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_EQ(r.salida, "");
}

TEST(Capas, APlantedIncludeThatBreaksTheRuleIsNamed) {
  struct Caso {
    const char* archivo;
    const char* linea;
    const char* mensaje;
  };
  // archivo is relative to src/, and mensaje is the whole expected output without its final
  // newline. Loop messages name the folder and the chain of files, with no line number.
  const Caso casos[] = {
      {"util/texto.cpp", "#include \"programa/config.h\"",
       "src/util/texto.cpp:1: src/util no puede incluir \"programa/config.h\""},
      {"correo/smtp.cpp", "#include \"ciclo/ciclo.h\"",
       "src/correo/smtp.cpp:1: src/correo no puede incluir \"ciclo/ciclo.h\""},
      {"noche/corrida_nocturna.cpp", "#include \"correo/envio_correo.h\"",
       "src/noche/corrida_nocturna.cpp:1: src/noche no puede incluir \"correo/envio_correo.h\""},
      {"empresa/rutas_empresa.cpp", "#include \"respaldos/historial.h\"",
       "src/empresa/rutas_empresa.cpp:1: src/empresa no puede incluir \"respaldos/historial.h\""},
      {"respaldos/copia_respaldo.h", "#include \"ciclo/herramientas.h\"",
       "src/respaldos/copia_respaldo.h:1: src/respaldos no puede incluir \"ciclo/herramientas.h\""},
      {"ciclo/recuperacion.cpp", "#include \"noche/en_paralelo.h\"",
       "src/ciclo/recuperacion.cpp:1: src/ciclo no puede incluir \"noche/en_paralelo.h\""},
      {"firebird/conexion.cpp", "#  include \"empresa/rutas_empresa.h\"",
       "src/firebird/conexion.cpp:1: src/firebird no puede incluir \"empresa/rutas_empresa.h\""},
      // Loops inside a folder: a source and a header, and three files round.
      {"noche/estimacion.cpp", "#include \"noche/ventana.h\"",
       "src/noche: inclusión circular: ventana -> estimacion -> ventana"},
      {"ciclo/recuperacion.cpp", "#include \"ciclo/ciclo.h\"",
       "src/ciclo: inclusión circular: ciclo -> pasos_ciclo -> recuperacion -> ciclo"},
      {"ejecucion/registro.cpp", "#include \"firebird/conexion.h\"",
       "src/ejecucion/registro.cpp:1: src/ejecucion no puede incluir \"firebird/conexion.h\""},
      {"util/utf8.cpp", "#include <curl/curl.h>",
       "src/util/utf8.cpp:1: src/util no puede incluir una biblioteca externa: <curl/curl.h>"},
      {"util/archivos.h", "#include <nlohmann/json.hpp>",
       "src/util/archivos.h:1: src/util no puede incluir una biblioteca externa: <nlohmann/json.hpp>"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.archivo);
    // A fresh copy for each row keeps plants from piling up; ciclo/recuperacion.cpp, for one, is
    // planted in two rows.
    CarpetaTemporal tmp;
    fs::copy(std::string(SANABASE_TESTS_DIR) + "/../src", tmp.ruta() + "/src", fs::copy_options::recursive);
    const std::string ruta = tmp.ruta() + "/src/" + c.archivo;
    // The old content is read before the file is rewritten, and the plant goes on top, hence the
    // ":1:" in the messages.
    escribir_archivo(ruta, std::string(c.linea) + "\n" + leer_archivo(ruta));
    const Resultado r = revisar_capas(tmp.ruta());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.salida, std::string(c.mensaje) + "\n");
  }
}

TEST(Capas, AFolderWithNoPlaceIsNamed) {
  CarpetaTemporal tmp;
  fs::copy(std::string(SANABASE_TESTS_DIR) + "/../src", tmp.ruta() + "/src", fs::copy_options::recursive);
  // The new folder stays empty: its presence alone must be reported.
  fs::create_directory(tmp.ruta() + "/src/varios");
  const Resultado r = revisar_capas(tmp.ruta());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.salida, "src/varios: carpeta sin lugar en las capas\n");
}

}  // namespace
}  // namespace sanabase
