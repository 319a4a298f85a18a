// System errors in the program's own language: every text of the log is Spanish.
#pragma once

#include <string>

namespace sanabase {

// Spanish wording of the errno values a run can meet on files, folders and processes; any other
// value gives the system's own text followed by its number, so that it can still be looked up.
std::string texto_error_sistema(int numero);

}  // namespace sanabase
