// What one company's cycle keeps to itself: its copy of the run state, whose cycle fields are its
// own; where its log lines and its progress go; its turn among the cycles started; the company its
// metrics go to; and one piece of each layer above that keeps something per cycle (PiezaDeCiclo:
// the space claim, the database profiles). A context is bound to the thread that makes it for its
// whole life, so all of a cycle's pieces come and go together and no two cycles share one.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ejecucion/estado_corrida.h"

namespace sanabase {

class ContextoCiclo {
 public:
  // `base`: the run state the cycle starts from (its run-wide fields are settled before cycles
  // start and only read by them). `turno`: the cycle's place in the start order, which the space
  // claims follow. `retener_log`: log() keeps the cycle's lines in `bloque` instead of writing
  // them. `progreso`, when set, takes the progress line's text instead of the terminal.
  ContextoCiclo(const RunState& base, std::size_t turno, bool retener_log,
                std::function<void(const std::string&)> progreso);
  ~ContextoCiclo();
  ContextoCiclo(const ContextoCiclo&) = delete;
  ContextoCiclo& operator=(const ContextoCiclo&) = delete;

  RunState estado;
  const std::size_t turno;
  const bool retener_log;
  std::string bloque;
  const std::function<void(const std::string&)> progreso;
  std::string empresa_metricas;

 private:
  template <class T>
  friend class PiezaDeCiclo;
  std::vector<std::shared_ptr<void>> piezas_;
  ContextoCiclo* anterior_;
};

// The context bound to the calling thread, or nullptr outside a cycle.
ContextoCiclo* contexto_ciclo();

namespace detalle {
std::size_t registrar_pieza(std::function<std::shared_ptr<void>(ContextoCiclo&)> hacer);
}

// A piece of a layer above that each cycle has its own of. Declared once, at namespace scope, in
// the file that uses it: every context makes its own with `hacer` as it starts (on the cycle's
// thread, bound already) and destroys it as it ends.
template <class T>
class PiezaDeCiclo {
 public:
  explicit PiezaDeCiclo(std::function<std::shared_ptr<T>(ContextoCiclo&)> hacer =
                            [](ContextoCiclo&) { return std::make_shared<T>(); })
      : indice_(detalle::registrar_pieza(
            [hacer = std::move(hacer)](ContextoCiclo& c) -> std::shared_ptr<void> { return hacer(c); })) {}

  // The piece of this thread's cycle, or nullptr outside a cycle.
  T* actual() const {
    ContextoCiclo* c = contexto_ciclo();
    return c != nullptr ? static_cast<T*>(c->piezas_[indice_].get()) : nullptr;
  }

 private:
  std::size_t indice_;
};

}  // namespace sanabase
