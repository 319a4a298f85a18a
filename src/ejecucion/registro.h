// The run log: standard output first, then the log file. The log file is created once per run
// (exclusively, never through a link, owner only) and kept open; each line is written to it at
// once, so that the file on disk always holds every line written so far.
#pragma once

#include <string>

namespace sanabase {

void log(const std::string& texto, int indent, bool saltar_linea);

// The whole content of the log file, read back through the descriptor the run writes to; fails
// when no log file is in use or it cannot be read.
std::string read_log_file();

// Closes the log file of the run (the next line creates the file of the run state's path).
void olvidar_archivo_log();

}  // namespace sanabase
