// A process named by "pid inicio", where inicio is its start time in clock ticks since boot: a
// reused pid is then never taken for the process that was noted.
#pragma once

#include <sys/types.h>

#include <string>

namespace sanabase {

// "pid inicio" for a running process ("pid " when it cannot be read).
std::string identificar_proceso(pid_t pid);

// Whether the process noted as "pid inicio" is still running.
bool proceso_vivo(const std::string& pid_inicio);

// Field `campo` (numbered as in proc(5), 3 or later) of a /proc/<pid>/stat line, counted after the
// command name, which may hold blanks and parentheses; empty when the line does not have it.
std::string campo_en_stat(const std::string& linea, int campo);

// The start time (field 22) of a /proc/<pid>/stat line; empty unless it is a number.
std::string inicio_en_stat(const std::string& linea);

}  // namespace sanabase
