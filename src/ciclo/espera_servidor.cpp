/*
 * Shares one adjustable wait across the whole process.
 */
#include "ciclo/espera_servidor.h"

namespace sanabase {

std::chrono::milliseconds& espera_servidor_libre() {
  // Initialised once, so a caller's change persists.
  static std::chrono::milliseconds espera{ESPERA_SERVIDOR_LIBRE};
  return espera;
}

}  // namespace sanabase
