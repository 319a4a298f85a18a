// "sanabase --verify": every kept backup of the selected companies, local and copied, read whole
// and compared with the SHA-256 the history recorded when it was written; one line per file, a
// summary, and what it found in VERIFICACION_RESPALDOS.json for --status. It attaches to no
// database, changes no backup and takes no lock: a nightly run may go on beside it.
#pragma once

#include <string>
#include <vector>

namespace sanabase {

inline constexpr const char* OPCION_VERIFICAR = "--verify";

// The arguments after the option: the configuration file. Returns 0 when every file matches its
// record, 2 when one does not or cannot be read, 1 when some have no record or a recorded copy is
// missing (or there is no backup, or the result could not be written), 3 when the configuration
// or the history cannot be read or a signal stopped it; 2 for a bad command line.
int verificar_respaldos(const std::vector<std::string>& argumentos);

}  // namespace sanabase
