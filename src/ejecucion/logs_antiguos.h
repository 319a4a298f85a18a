// The log folder does not grow for ever: log files of this program older than LOGS_KEPT_DAYS go.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace sanabase {

// A name the run gives its log file: optimizar_AAAAMMDD_HHMMSS.log.
bool es_nombre_de_log(const std::string& nombre);

struct LogsBorrados {
  int borrados = 0;
  // One text per file that could not be removed (or the folder, when it could not be read).
  std::vector<std::string> fallas;
};

// Removes from `carpeta` the files named like this program's logs that are regular files with one
// name, owned by this process's user and last written more than `dias` days before `ahora`; never
// anything else, and never the file named `propio`. `dias` 0 removes nothing.
LogsBorrados borrar_logs_antiguos(const std::string& carpeta, const std::string& propio, int dias,
                                  std::time_t ahora);

// The run's own folder and LOGS_KEPT_DAYS, its own log spared; a failure is one line of the log and
// the run goes on.
void borrar_logs_antiguos_de_la_corrida();

}  // namespace sanabase
