#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sanabase {

// The code point that starts at `i`, advancing `i` past it; nullopt (and `i` unchanged) when the
// bytes there are not well-formed UTF-8 (overlong forms, surrogates and values above U+10FFFF
// included).
std::optional<char32_t> leer_utf8(const std::string& texto, std::size_t& i);

bool utf8_valido(const std::string& texto);

// Characters of UTF-8 text: the bytes that start one. A byte that neither starts nor continues a
// sequence counts as a character of its own.
std::size_t caracteres_utf8(const std::string& texto);

// Characters of a service's answer quoted in the log at most; a few lines of an error page.
inline constexpr std::size_t MAXIMO_CITA = 4000;

// A service's answer made fit to quote in the log and the mail: each byte that is not well-formed
// UTF-8 becomes U+FFFD, control characters other than the line break are dropped, and past `maximo`
// characters the text is cut and ends with a mark that says so.
std::string citar_respuesta(const std::string& crudo, std::size_t maximo = MAXIMO_CITA);

}  // namespace sanabase
