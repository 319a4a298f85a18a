/*
 * Decodes UTF-8 strictly in leer_utf8, on which the validity check and the quoting of answers
 * rest; counting only looks at the lead bits of each byte.
 */
#include "util/utf8.h"

namespace sanabase {

std::optional<char32_t> leer_utf8(const std::string& texto, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(texto[k]); };
  const unsigned char c = byte(i);
  int extra;
  char32_t cp;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  // The last continuation byte must lie inside the text: a lone C3 at the end needs one more and
  // is refused.
  if (i + extra >= texto.size()) return std::nullopt;
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // Smallest code point allowed for each number of extra bytes: C0 80 decodes to 0, below 0x80, so
  // it is refused as overlong.
  static constexpr char32_t MINIMO[] = {0, 0x80, 0x800, 0x10000};
  if (cp < MINIMO[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += extra + 1;
  return cp;
}

bool utf8_valido(const std::string& texto) {
  for (std::size_t i = 0; i < texto.size();) {
    if (!leer_utf8(texto, i)) return false;
  }
  return true;
}

std::size_t caracteres_utf8(const std::string& texto) {
  std::size_t n = 0;
  for (unsigned char c : texto) n += (c & 0xC0) != 0x80;
  return n;
}

std::string citar_respuesta(const std::string& crudo, std::size_t maximo) {
  std::string salida;
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < crudo.size();) {
    const std::size_t inicio = i;
    const auto cp = leer_utf8(crudo, i);
    // A failed read leaves i where it was; without this step the loop would not end.
    if (!cp) ++i;
    const bool control = cp && ((*cp < 0x20 && *cp != '\n') || (*cp >= 0x7F && *cp <= 0x9F));
    if (control) continue;
    // Tested only when another character is due, so a text of exactly maximo characters gets no
    // mark.
    if (caracteres == maximo) {
      salida += "… [respuesta recortada]";
      break;
    }
    if (cp) {
      salida.append(crudo, inicio, i - inicio);
    } else {
      salida += "\xEF\xBF\xBD";  // U+FFFD
    }
    ++caracteres;
  }
  return salida;
}

}  // namespace sanabase
