// The log folder does not grow for ever: log files of this program (runs and restores) older than
// LOGS_KEPT_DAYS go, and the run's log names them.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace sanabase {

// A name the program gives its log files: optimizar_AAAAMMDD_HHMMSS.log for a run,
// restaurar_AAAAMMDD_HHMMSS.log for a restore.
bool es_nombre_de_log(const std::string& nombre);

struct LogsBorrados {
  int borrados = 0;
  // The names of the files removed, in name order (so oldest first).
  std::vector<std::string> nombres;
  // One text per file that could not be removed (or the folder, when it could not be read).
  std::vector<std::string> fallas;
};

// Removes from `carpeta` the files named like this program's logs that are regular files with one
// name, owned by this process's user and last written more than `dias` days before `ahora`; never
// anything else, and never the file named `propio`. `dias` 0 removes nothing.
LogsBorrados borrar_logs_antiguos(const std::string& carpeta, const std::string& propio, int dias,
                                  std::time_t ahora);

// The log line that names what was removed: the count, the age and at most
// MAXIMO_LOGS_NOMBRADOS names, then how many more.
inline constexpr std::size_t MAXIMO_LOGS_NOMBRADOS = 10;
std::string texto_logs_borrados(const std::string& carpeta, int dias,
                                const std::vector<std::string>& nombres);

// The run's own folder and LOGS_KEPT_DAYS, its own log spared; what was removed is one line of the log,
// a failure another (before it), and the run goes on.
void borrar_logs_antiguos_de_la_corrida();

}  // namespace sanabase
