// SIGINT, SIGTERM and SIGHUP end the run in an orderly way: the handler only records the signal and
// wakes the child-process runner, which kills its child; the failure then travels as Interrupcion.
#pragma once

#include <stdexcept>

namespace sanabase {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE and SIGXFSZ. Call once
// at start-up.
void instalar_manejadores_senales();

// The Firebird client installs its own SIGINT/SIGTERM handler at its first attachment, and that
// handler shuts every connection of the process down. Called after each attachment: puts this
// program's handlers back when they had been installed.
void retomar_senales();

// The first signal received since start-up (or the last reset), or 0 when none.
int senal_recibida();

// Forgets a received signal (tests run several runs in one process).
void olvidar_senal_recibida();

// Read end of the pipe that the handler writes to, so that a poll() wakes at once; -1 before
// instalar_manejadores_senales. Readable data only means "look at senal_recibida()". Nobody
// empties it while the signal stands: every thread that waits on it must wake.
int descriptor_aviso_senal();
// Empties that pipe.
void vaciar_aviso_senal();

// Whether a received signal interrupts now on this thread (false inside a SinInterrupciones).
bool interrupciones_habilitadas();

class Interrupcion : public std::runtime_error {
 public:
  explicit Interrupcion(int senal);
  int senal() const { return senal_; }

 private:
  int senal_;
};

// Throws Interrupcion when a signal has arrived and interruptions are enabled.
void checar_interrupcion();

// While one exists, received signals are left pending on its thread: the clean-up after an
// interruption must finish its own steps. Nests.
class SinInterrupciones {
 public:
  SinInterrupciones();
  ~SinInterrupciones();
  SinInterrupciones(const SinInterrupciones&) = delete;
  SinInterrupciones& operator=(const SinInterrupciones&) = delete;
};

}  // namespace sanabase
