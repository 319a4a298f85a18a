#pragma once

#include <string>
#include <vector>

namespace sanabase {

// `texto` with every occurrence of each secret (4 characters or more) replaced by "[oculto]", for texts that
// quote a service's answer and so could echo a token back.
std::string ocultar_secretos(std::string texto, const std::vector<std::string>& secretos);

}  // namespace sanabase
