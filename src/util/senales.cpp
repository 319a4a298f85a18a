#include "util/senales.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/error_sistema.h"

namespace sanabase {

namespace {

volatile sig_atomic_t g_senal = 0;
// The pipe's ends; written before the handlers are installed, read-only afterwards.
int g_aviso_lectura = -1;
volatile sig_atomic_t g_aviso_escritura = -1;
// Per thread: one cycle's clean-up must not keep a cycle running beside it from seeing the signal.
thread_local int g_sin_interrupciones = 0;

extern "C" void manejador(int senal) {
  const int errno_guardado = errno;
  if (g_senal == 0) g_senal = senal;
  const int fd = g_aviso_escritura;
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already wakes the reader; nothing else to do when the write fails.
    [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  }
  errno = errno_guardado;
}

std::string nombre_senal(int senal) {
  switch (senal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return std::to_string(senal);
  }
}

void accion(int senal, void (*funcion)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = funcion;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (::sigaction(senal, &sa, nullptr) != 0) {
    throw std::runtime_error(
        texto_no_fue_posible("instalar el manejador de la señal " + nombre_senal(senal), errno));
  }
}

}  // namespace

void instalar_manejadores_senales() {
  if (g_aviso_lectura < 0) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw std::runtime_error(texto_no_fue_posible("crear el aviso de señales", errno));
    }
    g_aviso_lectura = fds[0];
    g_aviso_escritura = fds[1];
  }
  accion(SIGPIPE, SIG_IGN);
  // A file-size limit set by the scheduler must fail a write, not kill the run mid-cycle.
  accion(SIGXFSZ, SIG_IGN);
  accion(SIGINT, manejador);
  accion(SIGTERM, manejador);
  accion(SIGHUP, manejador);
}

void retomar_senales() {
  if (g_aviso_lectura >= 0) instalar_manejadores_senales();
}

int senal_recibida() {
  return g_senal;
}

void olvidar_senal_recibida() {
  g_senal = 0;
  vaciar_aviso_senal();
}

int descriptor_aviso_senal() {
  return g_aviso_lectura;
}

void vaciar_aviso_senal() {
  if (g_aviso_lectura < 0) return;
  char buf[64];
  while (::read(g_aviso_lectura, buf, sizeof buf) > 0) {
  }
}

bool interrupciones_habilitadas() {
  return g_sin_interrupciones == 0;
}

Interrupcion::Interrupcion(int senal)
    : std::runtime_error("El proceso fue interrumpido por la señal " + nombre_senal(senal) + "."),
      senal_(senal) {}

void checar_interrupcion() {
  const int senal = g_senal;
  if (senal != 0 && interrupciones_habilitadas()) throw Interrupcion(senal);
}

SinInterrupciones::SinInterrupciones() {
  ++g_sin_interrupciones;
}
SinInterrupciones::~SinInterrupciones() {
  --g_sin_interrupciones;
}

}  // namespace sanabase
