// "sanabase --check": checks a configuration the way a run would use it, without taking any
// database out of service and without changing anything, and reports one line per check.
#pragma once

#include <string>
#include <vector>

namespace sanabase {

inline constexpr const char* OPCION_REVISAR = "--check";

// The arguments after the option, as a run takes them. Returns the exit status: 0 when every check
// is ok, 3 otherwise (2 for a bad argument count).
int revisar_configuracion(const std::vector<std::string>& argumentos);

}  // namespace sanabase
