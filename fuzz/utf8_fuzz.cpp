// The UTF-8 decoder, against the table of well-formed byte sequences of the Unicode standard
// (Table 3-7), and re-encoding what it decodes.
#include <string>

#include "apoyo.h"
#include "util/utf8.h"

using namespace sanabase;

namespace {

// Length of the well-formed sequence at `i`, or 0.
std::size_t largo_bien_formado(const std::string& s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const auto en = [](unsigned char c, unsigned char desde, unsigned char hasta) {
    return c >= desde && c <= hasta;
  };
  const std::size_t queda = s.size() - i;
  const unsigned char c = b(i);
  if (c <= 0x7F) return 1;
  if (en(c, 0xC2, 0xDF)) return queda >= 2 && en(b(i + 1), 0x80, 0xBF) ? 2 : 0;
  if (en(c, 0xE0, 0xEF)) {
    if (queda < 3) return 0;
    const unsigned char bajo = c == 0xE0 ? 0xA0 : 0x80, alto = c == 0xED ? 0x9F : 0xBF;
    return en(b(i + 1), bajo, alto) && en(b(i + 2), 0x80, 0xBF) ? 3 : 0;
  }
  if (en(c, 0xF0, 0xF4)) {
    if (queda < 4) return 0;
    const unsigned char bajo = c == 0xF0 ? 0x90 : 0x80, alto = c == 0xF4 ? 0x8F : 0xBF;
    return en(b(i + 1), bajo, alto) && en(b(i + 2), 0x80, 0xBF) && en(b(i + 3), 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  const std::string texto(reinterpret_cast<const char*>(datos), largo);
  bool valido = true;
  // Step over bad bytes one at a time, as the attached-users list does, to reach what follows.
  for (std::size_t i = 0; i < texto.size();) {
    const std::size_t esperado = largo_bien_formado(texto, i);
    const std::size_t antes = i;
    const auto cp = leer_utf8(texto, i);
    if (esperado == 0) {
      EXIGIR(!cp && i == antes);
      valido = false;
      ++i;
    } else {
      EXIGIR(cp && i == antes + esperado);
      EXIGIR(fuzz::codificar_utf8(*cp) == texto.substr(antes, esperado));
    }
  }
  EXIGIR(utf8_valido(texto) == valido);
  return 0;
}
