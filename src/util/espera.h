// The waits that sleep or poll: a condition asked again after a pause until it holds, a deadline
// passes or the tries run out, and a wait on descriptors. What a signal does to a wait is the
// caller's stated answer; a wait that a signal may end watches the signal pipe and wakes at once.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <span>

namespace sanabase {

// What a received signal does to a wait.
enum class AnteSenal {
  // Throws Interrupcion; inside a SinInterrupciones the wait goes on as under `seguir`.
  interrumpir,
  // The wait ends at once with FinEspera::interrumpida; the caller winds down in its own way.
  terminar,
  // The wait goes on to its end: clean-up, or an answer that only the server's state can give.
  seguir,
};

enum class FinEspera { cumplida, vencida, interrumpida };

// What is left until `momento`, in whole milliseconds rounded up, for poll(2): 0 once it has
// passed, at most 1000 s.
int milisegundos_hasta(std::chrono::steady_clock::time_point momento);

struct Espera {
  std::chrono::steady_clock::time_point hasta = std::chrono::steady_clock::time_point::max();
  // Between two tries of the condition; the last one is cut short by the deadline.
  std::chrono::milliseconds pausa{0};
  AnteSenal ante_senal = AnteSenal::interrumpir;
  // Tries in all; 0 bounds them by the deadline alone.
  int intentos = 0;
  // What is awaited, for the failure of poll: "No fue posible {que} (poll): ...".
  const char* que = "esperar";
};

// Asks `condicion` until it holds (cumplida), then the deadline or the tries end it (vencida).
// The first try is always made, even with a signal already received; the signal is answered at
// the pauses that follow it.
FinEspera esperar(const std::function<bool()>& condicion, const Espera& espera);

// poll(2) on `descriptores` for at most `milisegundos` (-1: no limit), with the signal pipe
// watched unless the answer to a signal is to go on: cumplida when one of them is ready (their
// revents say which, and are 0 otherwise), vencida when the time ran out.
FinEspera esperar_descriptores(std::span<pollfd> descriptores, int milisegundos, AnteSenal ante_senal,
                               const char* que);

}  // namespace sanabase
