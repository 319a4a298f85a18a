// What every quoted answer of a mail service must be before it reaches the log and the mail.
#pragma once

#include <string>
#include <vector>

#include "apoyo.h"
#include "util/utf8.h"

namespace sanabase::fuzz {

// Well-formed UTF-8 without control characters (line breaks allowed where `con_saltos`), cut near
// MAXIMO_CITA characters, holding none of the secrets.
inline void exigir_cita_limpia(const std::string& texto, bool con_saltos,
                               const std::vector<std::string>& secretos) {
  EXIGIR(utf8_valido(texto));
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < texto.size();) {
    const char32_t c = *leer_utf8(texto, i);
    EXIGIR(!(c < 0x20 || (c >= 0x7F && c <= 0x9F)) || (con_saltos && c == '\n'));
    ++caracteres;
  }
  // The quote, the mark of a cut, and the few words put around it.
  EXIGIR(caracteres <= MAXIMO_CITA + 200);
  for (const std::string& s : secretos) EXIGIR(texto.find(s) == std::string::npos);
}

}  // namespace sanabase::fuzz
