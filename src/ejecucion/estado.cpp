#include "ejecucion/estado.h"

#include <stdexcept>

#include "ejecucion/contexto_ciclo.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"

namespace sanabase {

namespace {
RunState g_estado;
}  // namespace

RunState& estado() {
  ContextoCiclo* c = contexto_ciclo();
  return c != nullptr ? c->estado : g_estado;
}

void reiniciar_estado() {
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
