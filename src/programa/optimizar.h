// The run from start to end under one run-level failure handling.
#pragma once

#include <string>
#include <vector>

namespace sanabase {

// Runs the whole program for the given arguments (program name excluded) and returns the exit status.
int optimizar(const std::vector<std::string>& argumentos);

}  // namespace sanabase
