/*
 * Detects the private server by the mere presence of an environment variable, and reruns the
 * current test through a script.
 */
#include "servidor_privado.h"

#include <cstdlib>
#include <string>

#include "test_util.h"

namespace sanabase::test {

bool en_servidor_privado() {
  return std::getenv("SANABASE_SERVIDOR_PRIVADO") != nullptr;
}

int correr_en_servidor_privado() {
  return correr_esta_prueba({"bash", std::string(SANABASE_TESTS_DIR) + "/../scripts/servidor-privado"});
}

}  // namespace sanabase::test
