// The run state (RunState, estado()) with what stands on the log: its reset, which also closes the
// log file, and the configuration keys a run requires, whose missing-key text is the log's. The
// type and the thread's lookup sit below the log, in estado_corrida.h and estado_actual.h.
#pragma once

#include <optional>
#include <string>

#include "ejecucion/estado_actual.h"
#include "ejecucion/estado_corrida.h"

namespace sanabase {

// Puts the run state back as at process start (tests run several runs in one process).
void reiniciar_estado();

// The value of a field that comes from a configuration key; an absent key ends the run here.
const std::string& valor_requerido(const std::optional<std::string>& campo, const char* clave);

}  // namespace sanabase
