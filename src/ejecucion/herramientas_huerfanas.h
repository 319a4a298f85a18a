// A killed run's tools, stopped by the next run of the same data folder before it touches any
// database; from then on the run notes its own.
#pragma once

#include <string>

namespace sanabase {

// Where the tools of the runs of `ruta_dir_datos` are noted while they run.
std::string ruta_herramientas_en_curso(const std::string& ruta_dir_datos);

// With the data folder's lock held: stops what a dead run's tools left running (a line in the log
// for each, since a request such a tool already sent may have taken effect), and starts noting
// this run's tools. A file that cannot be written is a warning in the log, not a failure.
void detener_herramientas_de_una_corrida_muerta(const std::string& ruta_dir_datos);

}  // namespace sanabase
