// System errors in the program's own language: every text of the log is Spanish.
#pragma once

#include <string>

namespace sanabase {

// Spanish wording of the errno values a run can meet on files, folders and processes; any other
// value gives the system's own text followed by its number, so that it can still be looked up.
std::string texto_error_sistema(int numero);

// The one sentence of a failed call: "No fue posible {que}: {error}", where `que` names the call and
// what it acted on ("leer el archivo /x", "leer la carpeta /y (readdir)").
std::string texto_no_fue_posible(const std::string& que, const std::string& error);
// The same with texto_error_sistema(numero) as the error.
std::string texto_no_fue_posible(const std::string& que, int numero);

}  // namespace sanabase
