#include "ejecucion/contexto_ciclo.h"

#include <utility>

namespace sanabase {

namespace {

thread_local ContextoCiclo* t_contexto = nullptr;

// Filled before main, by the pieces' definitions; read only afterwards.
std::vector<std::function<std::shared_ptr<void>(ContextoCiclo&)>>& fabricas() {
  static std::vector<std::function<std::shared_ptr<void>(ContextoCiclo&)>> f;
  return f;
}

}  // namespace

namespace detalle {
std::size_t registrar_pieza(std::function<std::shared_ptr<void>(ContextoCiclo&)> hacer) {
  fabricas().push_back(std::move(hacer));
  return fabricas().size() - 1;
}
}  // namespace detalle

ContextoCiclo::ContextoCiclo(const RunState& base, std::size_t de_turno, bool retener,
                             std::function<void(const std::string&)> publicar)
    : estado(base),
      turno(de_turno),
      retener_log(retener),
      progreso(std::move(publicar)),
      anterior_(t_contexto) {
  t_contexto = this;
  try {
    piezas_.reserve(fabricas().size());
    for (const auto& hacer : fabricas()) piezas_.push_back(hacer(*this));
  } catch (...) {
    while (!piezas_.empty()) piezas_.pop_back();
    t_contexto = anterior_;
    throw;
  }
}

ContextoCiclo::~ContextoCiclo() {
  // The last made goes first: a piece may lean on one made before it.
  while (!piezas_.empty()) piezas_.pop_back();
  t_contexto = anterior_;
}

ContextoCiclo* contexto_ciclo() {
  return t_contexto;
}

}  // namespace sanabase
