// The run log: standard output first, then the log file, which is opened for appending and closed
// on every call so that the file on disk always holds every line written so far.
#pragma once

#include <string>

namespace sanabase {

void log(const std::string& texto, int indent, bool saltar_linea);

// The whole content of the log file; fails when no log file is in use or it cannot be read.
std::string read_log_file();

}  // namespace sanabase
