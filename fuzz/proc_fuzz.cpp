// The /proc readers: a process's start time from its stat line, and the holder of a lock from
// /proc/locks. Command names may hold blanks and parentheses.
#include <string>

#include "apoyo.h"
#include "noche/bloqueo.h"
#include "util/identidad_proceso.h"

using namespace sanabase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  const std::string texto(reinterpret_cast<const char*>(datos), largo);
  const std::string inicio = inicio_en_stat(texto);
  EXIGIR(inicio.find_first_not_of("0123456789") == std::string::npos);
  EXIGIR(inicio.empty() || texto.find(inicio) != std::string::npos);
  const long pid = proceso_del_bloqueo(texto, 8, 1, 5678);
  EXIGIR(pid == 0 || texto.find("5678") != std::string::npos);
  return 0;
}
