/*
 * Checks that a whole string is well-formed UTF-8, decoding each sequence to test its value; an
 * empty string is valid.
 */
#include "common/utf8.h"

namespace sanabase {

bool utf8_valido(const std::string& texto) {
  const auto* p = reinterpret_cast<const unsigned char*>(texto.data());
  const auto* fin = p + texto.size();
  while (p < fin) {
    unsigned char c = *p;
    int extra;
    unsigned int cp;
    if (c < 0x80) {
      ++p;
      continue;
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
      return false;
    }
    // Keeps the reads of p[i] below inside the text when a sequence is cut short.
    if (fin - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Smallest value allowed per count of continuation bytes. C0 80 decodes to 0, below 0x80, so
    // it is rejected as overlong.
    static const unsigned int minimo[] = {0, 0x80, 0x800, 0x10000};
    if (cp < minimo[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

}  // namespace sanabase
