// "sanabase --status": one line per selected company from what the data folder holds (the
// history, the backups, a pending journal, files a cycle left), for an administrator or a
// monitoring system. It reads only: no database is attached, nothing is created or changed.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "mantenimiento/historial.h"
#include "util/texto.h"

namespace sanabase {

inline constexpr const char* OPCION_ESTADO = "--status";

// The arguments after the option: the configuration file. Returns the exit status: 0 when every
// company had a successful maintenance within STATUS_MAX_HOURS (26 by default) and has no
// interrupted cycle pending, 3 otherwise, 2 for a bad command line.
int mostrar_estado(const std::vector<std::string>& argumentos);

// The current company's line (run state paths set), as of `ahora`; `al_dia` tells whether it
// counts as maintained.
std::string linea_estado(const std::vector<RegistroHistorial>& historial, std::time_t ahora, int horas_limite,
                         bool& al_dia);

}  // namespace sanabase
