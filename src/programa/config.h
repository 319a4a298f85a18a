// The command line and the configuration file (KEY=value lines written for one process and version).
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sanabase {

// Reads the arguments (without the program name). Ends the program (SalidaPrograma 2) on a bad count.
void leer_params(const std::vector<std::string>& argumentos);

// Reads the file named by ruta_config into the run state and names the log file.
// Ends the program (SalidaPrograma 1) when the file is for another process or version.
void leer_archivo_config();

// The values of the eight keys that the file at `ruta` sets (a later line wins). Fails when the file
// cannot be read or is not UTF-8.
std::map<std::string, std::string> leer_claves_config(const std::string& ruta);

// Whether a recipients entry begins like a mail address.
bool direccion_valida(const std::string& entrada);

}  // namespace sanabase
