/*
 * Resets the process's run state and its log file, and turns an unset configuration field, though
 * not an empty one, into an exception.
 */
#include "ejecucion/estado.h"

#include <stdexcept>

#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"

namespace sanabase {

void reiniciar_estado() {
  vaciar_estado_del_proceso();
  olvidar_archivo_log();
}

const std::string& valor_requerido(const std::optional<std::string>& campo, const char* clave) {
  if (!campo) {
    throw std::runtime_error(mensaje_falta_clave(clave));
  }
  return *campo;
}

}  // namespace sanabase
