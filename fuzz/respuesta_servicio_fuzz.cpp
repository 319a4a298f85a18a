// The service manager's answer about open databases, as it comes off the wire.
#include <stdexcept>

#include "apoyo.h"
#include "firebird/respuesta_servicio.h"

using namespace sanabase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  // A copy of exactly the answer's size, so that a read past its end shows.
  std::vector<unsigned char> respuesta(datos, datos + largo);
  try {
    if (auto bases = leer_bases_en_uso(respuesta.data(), respuesta.size())) {
      std::size_t ocupado = 2;  // the item and its end mark
      for (const std::string& b : *bases) ocupado += 3 + b.size();
      EXIGIR(ocupado <= largo);
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
