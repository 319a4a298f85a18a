/*
 * Splits text at a separator character: "a,,b" gives "a", "" and "b", and an empty text gives one
 * empty piece.
 */
#include "common/texto.h"

namespace sanabase {

std::vector<std::string> partir(const std::string& texto, char separador) {
  std::vector<std::string> piezas;
  std::size_t inicio = 0;
  for (;;) {
    auto pos = texto.find(separador, inicio);
    piezas.push_back(texto.substr(inicio, pos == std::string::npos ? std::string::npos : pos - inicio));
    if (pos == std::string::npos) return piezas;
    inicio = pos + 1;
  }
}

}  // namespace sanabase
