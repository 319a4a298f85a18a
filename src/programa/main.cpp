/*
 * Passes the arguments after the program name to optimizar and exits with its status.
 */
#include <vector>

#include "programa/optimizar.h"

int main(int argc, char** argv) {
  std::vector<std::string> argumentos(argv + 1, argv + argc);
  return sanabase::optimizar(argumentos);
}
