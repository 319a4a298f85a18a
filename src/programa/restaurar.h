// "sanabase --restore": one company restored from one of its kept backups, under the run's lock,
// with the run's log and mail.
#pragma once

#include <string>
#include <vector>

namespace sanabase {

inline constexpr const char* OPCION_RESTAURAR = "--restore";
inline constexpr const char* OPCION_LOG = "--log";
inline constexpr const char* OPCION_SI = "--yes";

// The arguments after the option: [--log <carpeta>] [--yes] <configuración> <empresa> [<respaldo>],
// the two options in either order. Without --yes it asks on a terminal and refuses anywhere else.
// Returns the exit status: 0 when the company's database in service is the restored one, 3 when
// nothing was restored (refused, declined or rolled back); ends with SalidaPrograma 2 on a bad
// command line.
int restaurar_desde_linea(const std::vector<std::string>& argumentos);

}  // namespace sanabase
