#pragma once

#include <string>
#include <vector>

namespace sanabase {

// `texto` with every occurrence of each secret (4 characters or more) replaced by "[oculto]", for texts that
// quote a service's answer and so could echo a token back.
std::string ocultar_secretos(std::string texto, const std::vector<std::string>& secretos);

// A service's answer made fit to quote (citar_respuesta) with the secrets masked. They are masked
// before quoting, so that the cut cannot split one, and again after it: dropping a control
// character from inside a secret would otherwise put it back together.
std::string citar_sin_secretos(const std::string& crudo, const std::vector<std::string>& secretos);

}  // namespace sanabase
