// Helpers shared by the tests: temporary folders, files, and running the program.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace sanabase::test {

// A temporary folder, removed with everything in it at the end of the test. Reachable by the
// user "firebird" (mode 0777) so that the server can create and open databases in it.
class CarpetaTemporal {
 public:
  CarpetaTemporal();
  ~CarpetaTemporal();
  CarpetaTemporal(const CarpetaTemporal&) = delete;
  CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
  const std::string& ruta() const { return ruta_; }

 private:
  std::string ruta_;
};

void escribir_archivo(const std::string& ruta, const std::string& contenido);
std::string leer_archivo(const std::string& ruta);
// The file's content, or empty when it cannot be opened (it does not exist, or is gone by now).
std::string leer_si_existe(const std::string& ruta);

// One byte in the middle of the file turned over; with `misma_fecha` its times are put back, as
// silent damage on the disk leaves them, else it is dated a minute after it was written.
void cambiar_un_byte(const std::string& ruta, bool misma_fecha);

inline bool contiene(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

// `texto` with each `marca` in it replaced by `valor`.
std::string reemplazar(std::string texto, const std::string& marca, const std::string& valor);

// The message of the exception that `f` throws; a failure of the test when it throws none.
std::string fallo_de(const std::function<void()>& f);

struct Resultado {
  int status = -1;
  std::string salida;  // standard output
  std::string error;   // standard error
};

// Runs the built sanabase with the given arguments and extra environment ("K=V"), from `cwd` if set.
// `mientras`, when given, is called with the program's process id while it runs (to signal it).
Resultado correr_sanabase(const std::vector<std::string>& argumentos,
                          const std::vector<std::string>& entorno = {}, const std::string& cwd = "",
                          const std::function<void(pid_t)>& mientras = {});

// For `mientras`: kills the program if it has not ended after a minute, so that a hang fails the
// test instead of holding it.
void matar_si_no_termina(pid_t pid);

// Runs the current test again, alone, in a child: this test binary after the words `delante` (a
// wrapper such as scripts/servidor-privado), with the extra environment ("K=V"). Returns the child's
// exit status, 0 when the test passed there.
int correr_esta_prueba(const std::vector<std::string>& delante, const std::vector<std::string>& entorno = {});

}  // namespace sanabase::test

using namespace sanabase::test;
