#pragma once

#include <string>

namespace sanabase {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool utf8_valido(const std::string& texto);

}  // namespace sanabase
