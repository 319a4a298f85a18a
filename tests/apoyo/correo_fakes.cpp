/*
 * Runs a Python script as a child process, takes the port from the first line of its standard
 * output, and reads JSON-lines records back. The constructor returns only once that line has
 * arrived, so puerto() is usable at once. Without a complete line it kills the child and throws
 * with the text of the child's error file.
 */
#include "correo_fakes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "test_util.h"

namespace sanabase::test {

ProcesoFake::ProcesoFake(const std::string& script, const std::vector<std::string>& argumentos,
                         const std::string& carpeta) {
  int tubo[2];
  // Both ends close by themselves at execv; the copy that dup2 puts on descriptor 1 lacks the flag
  // and stays open in the script.
  if (::pipe2(tubo, O_CLOEXEC) != 0) throw std::runtime_error("pipe falló");
  const std::string ruta_script = std::string(SANABASE_TESTS_DIR) + "/apoyo/fakes/" + script;
  const std::string ruta_err = carpeta + "/" + script + ".err";
  // Made before fork: the child of a process with threads may not allocate.
  std::vector<char*> argv{const_cast<char*>("/usr/bin/python3"), const_cast<char*>(ruta_script.c_str())};
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork falló");
  if (pid_ == 0) {
    int fe = ::open(ruta_err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fe < 0 || ::dup2(tubo[1], 1) < 0 || ::dup2(fe, 2) < 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(tubo[1]);
  std::string linea;
  pollfd pfd{tubo[0], POLLIN, 0};
  while (linea.find('\n') == std::string::npos) {
    // The 20 seconds apply to each wait for more output, not to the whole start.
    if (::poll(&pfd, 1, 20000) <= 0) break;
    char buf[64];
    ssize_t n = ::read(tubo[0], buf, sizeof buf);
    if (n <= 0) break;
    linea.append(buf, static_cast<std::size_t>(n));
  }
  ::close(tubo[0]);
  if (linea.find('\n') == std::string::npos) {
    std::string err;
    try {
      err = leer_archivo(ruta_err);
    } catch (const std::exception&) {
    }
    terminar();
    throw std::runtime_error("el fake " + script + " no arrancó: " + err);
  }
  puerto_ = std::stoi(linea);
}

ProcesoFake::~ProcesoFake() {
  terminar();
}

void ProcesoFake::terminar() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    // Reaps the child so that no zombie remains, retrying when a signal interrupts the wait; pid_
    // = -1 then makes a second call do nothing.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

std::vector<nlohmann::json> leer_jsonl(const std::string& ruta) {
  std::vector<nlohmann::json> filas;
  std::ifstream f(ruta);
  std::string linea;
  while (std::getline(f, linea)) {
    if (!linea.empty()) filas.push_back(nlohmann::json::parse(linea));
  }
  return filas;
}

}  // namespace sanabase::test
