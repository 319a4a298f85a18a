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

}  // namespace sanabase
