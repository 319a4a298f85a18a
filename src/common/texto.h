#pragma once

#include <string>
#include <vector>

namespace sanabase {

// The pieces of `texto` between every `separador`, unchanged: empty pieces included, never trimmed.
std::vector<std::string> partir(const std::string& texto, char separador);

}  // namespace sanabase
