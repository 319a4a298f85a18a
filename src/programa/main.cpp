#include <cstdio>
#include <cstdlib>
#include <vector>

#include "programa/optimizar.h"

int main(int argc, char** argv) {
  std::vector<std::string> argumentos(argv + 1, argv + argc);
  const int status = sanabase::optimizar(argumentos);
#ifdef __SANITIZE_ADDRESS__
  // The leak check runs at exit.
  return status;
#else
  // Every connection, file and child of the run is closed by now; what exit would still run is
  // the database client's teardown, which sleeps a fixed 50 ms for its threads on every run.
  std::fflush(nullptr);
  std::_Exit(status);
#endif
}
