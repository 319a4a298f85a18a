// The SMTP reply reader: the last line of what the server sent, quoted for the log on one line.
#include <string>

#include "apoyo_citas.h"
#include "correo/smtp.h"

using namespace sanabase;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  const char* texto = reinterpret_cast<const char*>(datos);
  const std::string linea = ultima_linea_smtp(texto, largo);
  EXIGIR(linea.find('\n') == std::string::npos);
  EXIGIR(linea.empty() || linea.back() != '\r');
  EXIGIR(std::string(texto, largo).find(linea) != std::string::npos);
  fuzz::exigir_cita_limpia(citar_respuesta(linea), false, {});
  return 0;
}
