// Where the run state lives: one for the process, one copy per cycle. The log and its texts read it
// from here; estado.h adds what needs the log and its texts.
#pragma once

#include "ejecucion/estado_corrida.h"

namespace sanabase {

// The calling thread's run state: its cycle's copy inside a cycle, the process's one outside.
RunState& estado();

// Empties the process's run state, whichever thread calls; reiniciar_estado() also closes the log.
void vaciar_estado_del_proceso();

}  // namespace sanabase
