/*
 * Splits and trims text by position, returning copies and leaving the argument as it was.
 */
#include "util/texto.h"

namespace sanabase {

std::vector<std::string> partir(const std::string& texto, char separador) {
  std::vector<std::string> piezas;
  std::size_t inicio = 0;
  for (;;) {
    auto pos = texto.find(separador, inicio);
    // "a,,b" gives "a", "" and "b"; an empty text gives one empty piece.
    piezas.push_back(texto.substr(inicio, pos == std::string::npos ? std::string::npos : pos - inicio));
    if (pos == std::string::npos) return piezas;
    inicio = pos + 1;
  }
}

std::vector<Linea> partir_lineas(const std::string& contenido) {
  std::vector<Linea> lineas;
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < contenido.size(); ++i) {
    const char c = contenido[i];
    if (c != '\n' && c != '\r') continue;
    lineas.push_back({contenido.substr(inicio, i - inicio), true});
    // Skips the LF of a CR LF pair, which would otherwise end a second, empty line: "a\r\nb" gives
    // "a" with a break and "b" without.
    if (c == '\r' && i + 1 < contenido.size() && contenido[i + 1] == '\n') ++i;
    inicio = i + 1;
  }
  if (inicio < contenido.size()) lineas.push_back({contenido.substr(inicio), false});
  return lineas;
}

std::string recortar(const std::string& texto, const char* blancos) {
  const auto inicio = texto.find_first_not_of(blancos);
  if (inicio == std::string::npos) return "";
  // A character outside blancos exists here, so the second search cannot return npos.
  return texto.substr(inicio, texto.find_last_not_of(blancos) - inicio + 1);
}

std::string recortar_final(const std::string& texto, const char* blancos) {
  // npos + 1 is 0: a text of blanks only becomes empty.
  return texto.substr(0, texto.find_last_not_of(blancos) + 1);
}

}  // namespace sanabase
