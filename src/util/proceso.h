// Runs one child process from its argument vector, without a shell, and captures what it writes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sanabase {

struct ResultadoProceso {
  int status = -1;         // exit status, or 128 + the signal that ended it
  std::string salida;      // standard output
  std::string error;       // standard error
  bool agotado = false;    // stopped because the time limit passed
  bool estancado = false;  // stopped because it made no progress for VigilanciaProceso::sin_progreso
};

// How long a tool asked to end (SIGTERM) gets before it is killed (SIGKILL): a tool that talks to
// the server closes its connection in order. Tests may shorten it.
inline constexpr std::chrono::milliseconds GRACIA_TERMINACION{std::chrono::seconds(5)};
std::chrono::milliseconds& gracia_terminacion();

// The tool could not be started at all (missing, not executable). Its text names the tool's path
// and the system error, never any other argument: those may hold secrets.
class ErrorInicioProceso : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// While a child runs, `accion` is called about every `cada` when it is set (the progress line of a
// long backup). A failure in it kills the child.
struct TareaPeriodica {
  std::chrono::milliseconds cada{500};
  std::function<void()> accion;
};

// What the caller does beside the child; both are optional.
struct VigilanciaProceso {
  // Called with the child's pid right after it starts (the cycle notes in its journal which
  // restore may outlive a killed run). A failure in it kills the child.
  std::function<void(pid_t)> al_iniciar;
  TareaPeriodica periodica;
  // When set, a child whose output (its pipes, and `medida` when set: the size of a file it writes)
  // has not grown for this long is stopped and `estancado` is set.
  std::optional<std::chrono::milliseconds> sin_progreso;
  std::function<std::uintmax_t()> medida;
  // The caller notes the child where recovery waits for it if the run dies (the journal's
  // restore): the next run leaves it be instead of stopping it (util/hijos_anotados.h).
  bool esperado = false;
};

// Starts argv[0] (a path, not searched in PATH) in a process group of its own, writes `entrada` to
// its standard input and closes it, drains standard output and standard error together until the
// child ends, and reaps it. When `limite` passes (counted from the start) the child's whole group is
// stopped and `agotado` is set. On a SIGINT/SIGTERM/SIGHUP received while interruptions are enabled
// (util/senales.h) the group is stopped and reaped and Interrupcion is thrown. Stopping is SIGTERM
// first and SIGKILL only after gracia_terminacion(), so that a tool ends its connections in order.
// No child outlives the call on any path, and no descriptor of the caller reaches the child.
ResultadoProceso correr_proceso(const std::vector<std::string>& argv, const std::string& entrada,
                                std::optional<std::chrono::milliseconds> limite,
                                const VigilanciaProceso& vigilancia = {});

}  // namespace sanabase
