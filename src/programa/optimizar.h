// The run from start to end under one run-level failure handling.
#pragma once

#include <string>
#include <vector>

namespace sanabase {

inline constexpr int SALIDA_OK = 0;
inline constexpr int SALIDA_CONFIG_AJENA = 1;
inline constexpr int SALIDA_USO = 2;
inline constexpr int SALIDA_FALLO = 3;

// Runs the whole program for the given arguments (program name excluded) and returns the exit status.
int optimizar(const std::vector<std::string>& argumentos);

}  // namespace sanabase
