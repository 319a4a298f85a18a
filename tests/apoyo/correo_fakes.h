// Helpers for the mail tests: the Python fakes of tests/apoyo/fakes run as child processes, their
// JSON-lines records, and the service settings pointed at them.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace sanabase::test {

// A fake started with /usr/bin/python3 tests/apoyo/fakes/<script> and its arguments; waits for the port
// it prints and kills it at the end of the test.
class ProcesoFake {
 public:
  ProcesoFake(const std::string& script, const std::vector<std::string>& argumentos,
              const std::string& carpeta);
  ~ProcesoFake();
  ProcesoFake(const ProcesoFake&) = delete;
  ProcesoFake& operator=(const ProcesoFake&) = delete;
  int puerto() const { return puerto_; }

 private:
  void terminar();
  pid_t pid_ = -1;
  int puerto_ = 0;
};

// Every JSON line of a record file; none when the file does not exist.
std::vector<nlohmann::json> leer_jsonl(const std::string& ruta);

// Trust anchor written by the fakes into their folder.
inline std::string ruta_ca(const std::string& carpeta) {
  return carpeta + "/ca.pem";
}

}  // namespace sanabase::test
