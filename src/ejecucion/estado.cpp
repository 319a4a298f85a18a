/*
 * Decides which run state a thread sees: the copy bound to it by an EstadoPropio or, without one,
 * the process's own; guards can nest, since each puts back the pointer it found.
 */
#include "ejecucion/estado.h"

#include <stdexcept>

#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"

namespace sanabase {

namespace {
RunState g_estado;
thread_local RunState* t_propio = nullptr;
}  // namespace

RunState& estado() {
  return t_propio != nullptr ? *t_propio : g_estado;
}

EstadoPropio::EstadoPropio(RunState& propio) : anterior_(t_propio) {
  t_propio = &propio;
}

EstadoPropio::~EstadoPropio() {
  t_propio = anterior_;
}

bool estado_propio_del_hilo() {
  return t_propio != nullptr;
}

void reiniciar_estado() {
  // A copy bound to the calling thread stays bound and unchanged.
  g_estado = RunState{};
  olvidar_archivo_log();
}

const std::string& valor_requerido(const std::optional<std::string>& campo, const char* clave) {
  if (!campo) {
    throw std::runtime_error(mensaje_falta_clave(clave));
  }
  return *campo;
}

}  // namespace sanabase
