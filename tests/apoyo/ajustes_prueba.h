// Service settings for a test, written to a file of its own and loaded as the program loads them.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sanabase::test {

// Service settings for one test: a settings file with the given KEY=value pairs named by
// SANABASE_SETTINGS, no SANABASE_<KEY> variables, and everything reloaded on both ends.
class AjustesPrueba {
 public:
  AjustesPrueba(const std::string& carpeta, const std::vector<std::pair<std::string, std::string>>& valores);
  ~AjustesPrueba();
  AjustesPrueba(const AjustesPrueba&) = delete;
  AjustesPrueba& operator=(const AjustesPrueba&) = delete;
};

}  // namespace sanabase::test
