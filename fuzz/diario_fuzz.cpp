// The journal reader, slots and all: a journal is read from a folder other accounts may write, so
// any content must give either a journal with both paths or the "cannot be trusted" failure.
#include <stdexcept>
#include <string>

#include "apoyo.h"
#include "ciclo/diario.h"

using namespace sanabase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  const std::string texto(reinterpret_cast<const char*>(datos), largo);
  try {
    const Diario b = analizar_archivo_diario(texto, "/x/ACME_MANTENIMIENTO_EN_CURSO.txt");
    EXIGIR(!b.base_de_datos.empty() && !b.archivo_original.empty());
    EXIGIR(b.base_de_datos.find('\n') == std::string::npos);
    EXIGIR(b.archivo_original.find('\n') == std::string::npos);
    EXIGIR(texto.find("base_de_datos=" + b.base_de_datos) != std::string::npos);
  } catch (const std::runtime_error& e) {
    EXIGIR(std::string(e.what()).rfind("La bitácora de mantenimiento /x/ACME_MANTENIMIENTO_EN_CURSO.txt ",
                                       0) == 0);
  }
  return 0;
}
