#include "common/secretos.h"

namespace sanabase {

std::string ocultar_secretos(std::string texto, const std::vector<std::string>& secretos) {
  for (const auto& secreto : secretos) {
    if (secreto.size() < 4) continue;  // masking a letter or two would only garble the text
    for (auto pos = texto.find(secreto); pos != std::string::npos; pos = texto.find(secreto, pos + 8)) {
      texto.replace(pos, secreto.size(), "[oculto]");
    }
  }
  return texto;
}

}  // namespace sanabase
