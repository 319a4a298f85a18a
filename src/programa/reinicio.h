// The one reset of process-wide state, for a process that runs one run after another (the tests).
#pragma once

namespace sanabase {

// Puts back, as a new process has them: the run state and its log file, a received signal, the
// settings read from the environment (read again at their next use), the tool limits, the wait for
// the server, the connection profiles and the metrics record. The signal handlers stay installed;
// the client's master interface is the client library's own and never changes.
void reiniciar_proceso();

}  // namespace sanabase
