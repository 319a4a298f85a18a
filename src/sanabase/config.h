// The command line and the configuration file (KEY=value lines written for one process and version).
#pragma once

#include <string>
#include <vector>

namespace sanabase {

// Reads the arguments (without the program name). Ends the program (SalidaPrograma 2) on a bad count.
void leer_params(const std::vector<std::string>& argumentos);

// Reads the file named by ruta_config into the run state and names the log file.
// Ends the program (SalidaPrograma 1) when the file is for another process or version.
void leer_archivo_config();

}  // namespace sanabase
