// The command line of a nightly run, its help and version, and the one way every command writes
// its own lines.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace sanabase {

// Reads the arguments (without the program name). Ends the program (SalidaPrograma 2) on a bad count.
void leer_params(const std::vector<std::string>& argumentos);

// One line of the command's own output (standard output unless told), flushed at once.
void imprimir(const std::string& texto, std::FILE* salida = stdout);

}  // namespace sanabase
