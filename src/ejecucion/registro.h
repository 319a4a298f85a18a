// The run log: standard output first, then the log file. The log file is opened once per run for
// appending (created, or an existing one that is this user's own regular file, not a link and not
// writable by others), made 0640 root:adm in a folder of group adm and 0600 elsewhere, and kept open; each
// line is written to it at once, so that the file on disk always holds every line written so far.
#pragma once

#include <string>

namespace sanabase {

// Inside a cycle whose context holds its log (ContextoCiclo::retener_log), appends the line to the
// cycle's block instead: a cycle that runs beside others keeps its block whole, and the run writes
// the blocks in list order.
void log(const std::string& texto, int indent, bool saltar_linea);

// Writes a held block as log() writes a line: standard output, then the log file, each in one
// piece.
void escribir_bloque(const std::string& bloque);

// The whole content of the log file, read back through the descriptor the run writes to (lines an
// earlier or a concurrent run appended included); fails when no log file is in use or it cannot
// be read.
std::string read_log_file();

// Closes the log file of the run (the next line creates the file of the run state's path).
void olvidar_archivo_log();

}  // namespace sanabase
