// What a failure ends: the one company whose cycle it stopped, or the whole run. The list is short
// and kept in one place (doc/guia.md, "What happens on failure"); the cycle asks here alone.
#pragma once

#include <exception>
#include <string>

namespace sanabase {

enum class Alcance {
  empresa,  // the company fails, its database goes back in service, the run goes on
  corrida,  // the run ends with the general failure report, exit status 3
};

// Ends the run: a signal, the log file that cannot take a line, running out of memory, and
// anything that is not a std::exception. The start-up kinds (credentials, the gbak path) never
// reach a cycle. Everything else a cycle meets ends that company alone: a step that fails, a name,
// journal or space check, a system call on a file, a tool that cannot start or writes text that is
// not UTF-8, a question to the server.
Alcance alcance_de(const std::exception_ptr& falla);

// The text of a failure on its way out, as the log gives it.
std::string texto_de(const std::exception_ptr& falla);

}  // namespace sanabase
