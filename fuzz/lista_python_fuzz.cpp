// The list notation of the attached users: read back, it must give the entries exactly, bytes that
// are not UTF-8 included; and it stays one line of printable UTF-8.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "apoyo.h"
#include "util/lista_python.h"
#include "util/utf8.h"

using namespace sanabase;

namespace {

// Reads Python's notation back; an escaped U+DC80..U+DCFF is the raw byte it stands for.
std::vector<std::string> leer_lista(const std::string& s) {
  std::vector<std::string> entradas;
  std::size_t i = 0;
  // The macro evaluates its condition once, so the increment inside it steps past the bracket
  // exactly once.
  EXIGIR(s.size() >= 2 && s[i++] == '[');
  // At the end of the text s[i] reads as a null character, so a missing bracket enters the loop
  // and fails the quote check.
  while (s[i] != ']') {
    // Counts entries and not characters, so an empty first entry still requires the separator.
    if (!entradas.empty()) {
      EXIGIR(s.compare(i, 2, ", ") == 0);
      i += 2;
    }
    const char comilla = s[i++];
    EXIGIR(comilla == '\'' || comilla == '"');
    std::string entrada;
    for (;;) {
      EXIGIR(i < s.size());
      const char c = s[i++];
      if (c == comilla) break;
      if (c != '\\') {
        entrada += c;
        continue;
      }
      EXIGIR(i < s.size());
      const char e = s[i++];
      std::size_t digitos = 0;
      switch (e) {
        case '\\':
        case '\'':
        case '"':
          // A quote may be escaped only when it is the one that delimits the entry; the other kind
          // must stand bare.
          EXIGIR(e == '\\' || e == comilla);
          entrada += e;
          break;
        case 't':
          entrada += '\t';
          break;
        case 'n':
          entrada += '\n';
          break;
        case 'r':
          entrada += '\r';
          break;
        case 'x':
          digitos = 2;
          break;
        case 'u':
          digitos = 4;
          break;
        case 'U':
          digitos = 8;
          break;
        default:
          EXIGIR(!"escape desconocido");
      }
      // The simple escapes have already added their character; only the hexadecimal ones go on.
      if (digitos == 0) continue;
      EXIGIR(i + digitos <= s.size());
      const std::string hex = s.substr(i, digitos);
      // Lowercase digits only; this also keeps stoul from accepting a sign or blanks.
      EXIGIR(hex.find_first_not_of("0123456789abcdef") == std::string::npos);
      i += digitos;
      const auto cp = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
      // U+DCE9 gives back the single byte 0xE9, while \xe9 is the character U+00E9 and becomes the
      // two bytes C3 A9.
      if (cp >= 0xDC80 && cp <= 0xDCFF) {
        entrada += static_cast<char>(cp - 0xDC00);
      } else {
        // Any other surrogate has no UTF-8 form and stands for no byte.
        EXIGIR(cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF));
        entrada += fuzz::codificar_utf8(cp);
      }
    }
    entradas.push_back(entrada);
  }
  // The closing bracket must be the last character.
  EXIGIR(i + 1 == s.size());
  return entradas;
}

}  // namespace

// Splits the input into at most 64 entries of up to 256 bytes each, writes them as a list and
// reads that back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  FuzzedDataProvider fdp(datos, largo);
  std::vector<std::string> entradas;
  while (fdp.remaining_bytes() > 0 && entradas.size() < 64)
    entradas.push_back(fdp.ConsumeRandomLengthString(256));

  const std::string lista = lista_python(entradas);
  EXIGIR(utf8_valido(lista));
  // No control characters, line breaks included, so the list stays on one line.
  for (char c : lista) EXIGIR(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  EXIGIR(leer_lista(lista) == entradas);
  return 0;
}
