/*
 * Masks known secrets in text by plain, case-sensitive search, one secret after another.
 */
#include "correo/secretos.h"

#include "util/utf8.h"

namespace sanabase {

std::string ocultar_secretos(std::string texto, const std::vector<std::string>& secretos) {
  for (const auto& secreto : secretos) {
    if (secreto.size() < 4) continue;  // masking a letter or two would only garble the text
    // Resumes 8 characters on, the length of "[oculto]", so a secret found within the mask cannot
    // loop forever.
    for (auto pos = texto.find(secreto); pos != std::string::npos; pos = texto.find(secreto, pos + 8)) {
      texto.replace(pos, secreto.size(), "[oculto]");
    }
  }
  return texto;
}

std::string citar_sin_secretos(const std::string& crudo, const std::vector<std::string>& secretos) {
  return ocultar_secretos(citar_respuesta(ocultar_secretos(crudo, secretos)), secretos);
}

}  // namespace sanabase
