// In what state the server finds a database file. A restore that the server finished leaves the
// database in normal service; one that did not finish leaves it shut down.
#pragma once

#include <string>

namespace sanabase {

// ilegible: the server cannot read it as a database (a restore cut short, a disk that filled).
enum class EstadoArchivoBd { ausente, en_servicio, fuera_de_servicio, ilegible };

// Asks the server (administrator profile `local_zts`). A failure other than "shut down" is raised:
// then nobody can tell whether the file is a finished restore.
EstadoArchivoBd estado_archivo_bd(const std::string& ruta);

}  // namespace sanabase
