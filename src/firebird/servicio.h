// What the server itself has open, asked of its service manager. A backup or restore that runs
// through the service manager goes on after its gbak client dies, so files may only be moved
// once the server has let go of them.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace sanabase {

// The question of what the server has open failed, said in one sentence. `sin_respuesta` when the
// server did not answer: not reached, the connection broke, or no answer within the server's
// limit; otherwise it answered with a refusal or a failure of its own.
class FalloConsultaServidor : public std::runtime_error {
 public:
  FalloConsultaServidor(const std::string& texto, bool sin_respuesta)
      : std::runtime_error(texto), sin_respuesta_(sin_respuesta) {}
  bool sin_respuesta() const { return sin_respuesta_; }

 private:
  bool sin_respuesta_;
};

// Paths of the databases the server has open right now (administrator credentials of the run);
// FalloConsultaServidor when it cannot be known. While a ServicioDeLaCorrida lives, every question
// goes over one service-manager attachment kept for the run; otherwise each question attaches and
// detaches.
std::vector<std::string> bases_en_uso_por_servidor();

// Keeps one service-manager attachment for the questions of a run, which asks before every name
// it deletes or takes: a login costs some 3 ms, a question on an open attachment a round trip.
// An attachment the server dropped (a restart) is replaced once; the last guard detaches it.
class ServicioDeLaCorrida {
 public:
  ServicioDeLaCorrida();
  ~ServicioDeLaCorrida();
  ServicioDeLaCorrida(const ServicioDeLaCorrida&) = delete;
  ServicioDeLaCorrida& operator=(const ServicioDeLaCorrida&) = delete;
};

// Whether the server has a database open under `ruta`, as given or resolved.
bool abierta_por_servidor(const std::string& ruta);

// Waits until the server has none of `rutas` open; false when one is still open at the limit.
bool esperar_bases_libres(const std::vector<std::string>& rutas, std::chrono::milliseconds limite);

}  // namespace sanabase
