#include "servidor_privado.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace sanabase::test {

bool en_servidor_privado() {
  return std::getenv("SANABASE_SERVIDOR_PRIVADO") != nullptr;
}

int correr_en_servidor_privado() {
  const auto* prueba = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filtro =
      std::string("--gtest_filter=") + prueba->test_suite_name() + "." + prueba->name();
  const std::string script = std::string(SANABASE_TESTS_DIR) + "/../scripts/servidor-privado";
  char ejecutable[4096];
  const ssize_t n = readlink("/proc/self/exe", ejecutable, sizeof ejecutable - 1);
  if (n <= 0) return -1;
  ejecutable[n] = '\0';
  // Made before fork: the child of a process with threads may not allocate.
  std::vector<const char*> args = {"bash", script.c_str(), ejecutable, filtro.c_str(), nullptr};
  const pid_t hijo = fork();
  if (hijo < 0) return -1;
  if (hijo == 0) {
    execvp("bash", const_cast<char* const*>(args.data()));
    _exit(127);
  }
  int estado = 0;
  while (waitpid(hijo, &estado, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(estado) ? WEXITSTATUS(estado) : 128 + WTERMSIG(estado);
}

}  // namespace sanabase::test
