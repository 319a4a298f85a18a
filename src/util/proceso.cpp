#include "util/proceso.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/espera.h"
#include "util/hijos_anotados.h"
#include "util/senales.h"

extern char** environ;

namespace sanabase {

namespace {

using Reloj = std::chrono::steady_clock;

// After the child has ended, output still buffered in the pipes is read; a process that left the
// child's group and keeps a pipe open is not waited for longer than this.
constexpr auto GRACIA_TRAS_FIN = std::chrono::seconds(1);
// Without a pidfd the end of the child is noticed by looking this often.
constexpr auto INTERVALO_SIN_PIDFD = std::chrono::milliseconds(10);

[[noreturn]] void fallo_sistema(const std::string& que, int error) {
  throw std::runtime_error(texto_no_fue_posible(que, error));
}

struct Tuberia {
  Fd lectura, escritura;
};

Tuberia crear_tuberia(const char* para) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fallo_sistema(std::string("crear la tubería de ") + para, errno);
  return {Fd(fds[0]), Fd(fds[1])};
}

class AccionesArchivo {
 public:
  AccionesArchivo() {
    if (int e = ::posix_spawn_file_actions_init(&acciones_)) fallo_sistema("preparar el proceso hijo", e);
  }
  ~AccionesArchivo() { ::posix_spawn_file_actions_destroy(&acciones_); }
  AccionesArchivo(const AccionesArchivo&) = delete;
  AccionesArchivo& operator=(const AccionesArchivo&) = delete;
  posix_spawn_file_actions_t* get() { return &acciones_; }

 private:
  posix_spawn_file_actions_t acciones_;
};

class Atributos {
 public:
  Atributos() {
    if (int e = ::posix_spawnattr_init(&atributos_)) fallo_sistema("preparar el proceso hijo", e);
  }
  ~Atributos() { ::posix_spawnattr_destroy(&atributos_); }
  Atributos(const Atributos&) = delete;
  Atributos& operator=(const Atributos&) = delete;
  posix_spawnattr_t* get() { return &atributos_; }

 private:
  posix_spawnattr_t atributos_;
};

// Owns a started child. Until it is reaped its pid cannot be reused, so signalling its group by
// that number is safe; the destructor stops the group and reaps on every path that did not.
class Hijo {
 public:
  Hijo(pid_t pid, bool esperado) : pid_(pid) { hijo_iniciado(pid, esperado); }
  ~Hijo() {
    if (pid_ <= 0) return;
    detener();
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    hijo_terminado(pid_);
  }
  Hijo(const Hijo&) = delete;
  Hijo& operator=(const Hijo&) = delete;

  pid_t pid() const { return pid_; }
  // What is left in the group once the child itself has ended.
  void matar_grupo() noexcept {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  // Asks the child and its group to end, and kills them only when the child has not ended within
  // the grace period: a tool killed outright may leave a connection or shared memory half done.
  void detener() noexcept {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    try {
      // Stopping the child is the clean-up of an interruption too: a signal does not cut it short.
      esperar([this] { return termino_o_no_se_sabe(); }, {.hasta = Reloj::now() + gracia_terminacion(),
                                                          .pausa = std::chrono::milliseconds(10),
                                                          .ante_senal = AnteSenal::seguir,
                                                          .que = "esperar al proceso hijo"});
    } catch (const std::exception&) {
      // Killed below all the same.
    }
    matar_grupo();
  }

  // True once the child has ended; it stays unreaped.
  bool termino() {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) fallo_sistema("esperar al proceso hijo", errno);
    }
    return info.si_pid != 0;
  }

  // While it is being stopped: true once it has ended, or when that cannot be asked.
  bool termino_o_no_se_sabe() noexcept {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return true;
    }
    return info.si_pid != 0;
  }

  // Reaps the child and gives its status (exit status, or 128 + signal).
  int recoger() {
    int status;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR) fallo_sistema("esperar al proceso hijo", errno);
    }
    hijo_terminado(pid_);
    pid_ = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return status;
  }

 private:
  pid_t pid_;
};

// Reads once from a readable pipe; closes it at its end.
void leer_tuberia(Fd& fd, std::string& destino, const char* nombre) {
  char buf[65536];
  ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN) return;
    fallo_sistema(std::string("leer la ") + nombre + " del proceso hijo", errno);
  }
  if (n == 0) {
    fd.reset();
    return;
  }
  destino.append(buf, static_cast<size_t>(n));
}

// A write to a child that closed its standard input must give EPIPE, not kill this process, even
// when SIGPIPE has not been ignored.
ssize_t escribir_sin_sigpipe(int fd, const char* datos, size_t n) {
  sigset_t pipe, anterior, pendientes;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigemptyset(&pendientes);
  ::sigpending(&pendientes);
  const bool ya_pendiente = sigismember(&pendientes, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipe, &anterior);
  ssize_t escrito = ::write(fd, datos, n);
  const int error = errno;
  if (escrito < 0 && error == EPIPE && !ya_pendiente) {
    const timespec cero{0, 0};
    while (::sigtimedwait(&pipe, nullptr, &cero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &anterior, nullptr);
  errno = error;
  return escrito;
}

}  // namespace

std::chrono::milliseconds& gracia_terminacion() {
  static std::chrono::milliseconds gracia{GRACIA_TERMINACION};
  return gracia;
}

ResultadoProceso correr_proceso(const std::vector<std::string>& argv, const std::string& entrada,
                                std::optional<std::chrono::milliseconds> limite,
                                const VigilanciaProceso& vigilancia) {
  if (argv.empty()) throw std::invalid_argument("correr_proceso: vector de argumentos vacío");
  checar_interrupcion();

  Tuberia entrada_hijo = crear_tuberia("entrada");
  Tuberia salida_hijo = crear_tuberia("salida");
  Tuberia error_hijo = crear_tuberia("salida de error");

  AccionesArchivo acciones;
  Atributos atributos;
  if (int e = ::posix_spawn_file_actions_adddup2(acciones.get(), entrada_hijo.lectura.get(), 0)) {
    fallo_sistema("preparar el proceso hijo", e);
  }
  if (int e = ::posix_spawn_file_actions_adddup2(acciones.get(), salida_hijo.escritura.get(), 1)) {
    fallo_sistema("preparar el proceso hijo", e);
  }
  if (int e = ::posix_spawn_file_actions_adddup2(acciones.get(), error_hijo.escritura.get(), 2)) {
    fallo_sistema("preparar el proceso hijo", e);
  }
  // Also descriptors that someone opened without O_CLOEXEC stay out of the child.
  if (int e = ::posix_spawn_file_actions_addclosefrom_np(acciones.get(), 3)) {
    fallo_sistema("preparar el proceso hijo", e);
  }
  // Own process group, so that a time-out kills what the tool started too; default dispositions
  // and no blocked signals, since this process ignores SIGPIPE.
  sigset_t todas, ninguna;
  sigfillset(&todas);
  sigemptyset(&ninguna);
  if (int e = ::posix_spawnattr_setflags(
          atributos.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)) {
    fallo_sistema("preparar el proceso hijo", e);
  }
  ::posix_spawnattr_setpgroup(atributos.get(), 0);
  ::posix_spawnattr_setsigdefault(atributos.get(), &todas);
  ::posix_spawnattr_setsigmask(atributos.get(), &ninguna);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // The program's own settings (keys, client secrets) are not the tools' business.
  std::vector<char*> entorno;
  for (char** v = environ; v && *v; ++v) {
    if (std::strncmp(*v, "SANABASE_", 9) != 0) entorno.push_back(*v);
  }
  entorno.push_back(nullptr);

  const auto inicio = Reloj::now();
  pid_t pid = -1;
  if (int e = ::posix_spawn(&pid, argv[0].c_str(), acciones.get(), atributos.get(), args.data(),
                            entorno.data())) {
    throw ErrorInicioProceso(texto_no_fue_posible("iniciar la herramienta \"" + argv[0] + "\"", e));
  }
  Hijo hijo(pid, vigilancia.esperado);
  if (vigilancia.al_iniciar) vigilancia.al_iniciar(pid);
  entrada_hijo.lectura.reset();
  salida_hijo.escritura.reset();
  error_hijo.escritura.reset();

  Fd& a_hijo = entrada_hijo.escritura;
  if (entrada.empty()) {
    a_hijo.reset();
  } else if (::fcntl(a_hijo.get(), F_SETFL, O_NONBLOCK) != 0) {
    fallo_sistema("preparar la entrada del proceso hijo", errno);
  }
  Fd& de_salida = salida_hijo.lectura;
  Fd& de_error = error_hijo.lectura;
  Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

  ResultadoProceso resultado;
  size_t escrito = 0;
  bool termino = false;
  Reloj::time_point fin_gracia{};
  std::optional<Reloj::time_point> vence;
  if (limite) vence = inicio + *limite;
  const TareaPeriodica& tarea = vigilancia.periodica;
  Reloj::time_point proxima_tarea = inicio + tarea.cada;
  // Progress: the bytes the child wrote to its pipes and the size `medida` gives.
  std::uintmax_t ultima_medida = vigilancia.medida && vigilancia.sin_progreso ? vigilancia.medida() : 0;
  Reloj::time_point ultimo_avance = inicio;

  while (true) {
    if (termino && !de_salida && !de_error) break;
    pollfd fds[4];
    int n = 0;
    int i_salida = -1, i_error = -1, i_entrada = -1, i_pidfd = -1;
    auto agregar = [&](int fd, short eventos) {
      fds[n] = pollfd{fd, eventos, 0};
      return n++;
    };
    if (de_salida) i_salida = agregar(de_salida.get(), POLLIN);
    if (de_error) i_error = agregar(de_error.get(), POLLIN);
    if (a_hijo) i_entrada = agregar(a_hijo.get(), POLLOUT);
    if (!termino && pidfd) i_pidfd = agregar(pidfd.get(), POLLIN);

    int espera = -1;
    if (termino) {
      espera = milisegundos_hasta(fin_gracia);
    } else {
      if (vence) espera = milisegundos_hasta(*vence);
      if (!pidfd) {
        const int intervalo = static_cast<int>(INTERVALO_SIN_PIDFD.count());
        espera = espera < 0 ? intervalo : std::min(espera, intervalo);
      }
      if (tarea.accion) {
        const int hasta_tarea = milisegundos_hasta(proxima_tarea);
        espera = espera < 0 ? hasta_tarea : std::min(espera, hasta_tarea);
      }
      if (vigilancia.sin_progreso) {
        // The file is looked at about once a second, or more often under a short limit.
        const auto cada = std::clamp<std::chrono::milliseconds>(
            *vigilancia.sin_progreso / 4, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
        const int hasta_mirar = static_cast<int>(cada.count());
        espera = espera < 0 ? hasta_mirar : std::min(espera, hasta_mirar);
      }
    }
    // A signal stops the child (Hijo's destructor) and travels as Interrupcion; once the child has
    // ended it waits for the step's end.
    esperar_descriptores({fds, static_cast<size_t>(n)}, espera,
                         termino ? AnteSenal::seguir : AnteSenal::interrumpir, "esperar al proceso hijo");

    if (i_salida >= 0 && fds[i_salida].revents != 0) leer_tuberia(de_salida, resultado.salida, "salida");
    if (i_error >= 0 && fds[i_error].revents != 0) leer_tuberia(de_error, resultado.error, "salida de error");

    if (i_entrada >= 0 && fds[i_entrada].revents != 0) {
      ssize_t w = escribir_sin_sigpipe(a_hijo.get(), entrada.data() + escrito, entrada.size() - escrito);
      if (w >= 0) {
        escrito += static_cast<size_t>(w);
        if (escrito == entrada.size()) a_hijo.reset();
      } else if (errno == EPIPE) {
        // The child does not read its input; that is its business.
        a_hijo.reset();
      } else if (errno != EAGAIN && errno != EINTR) {
        fallo_sistema("escribir la entrada del proceso hijo", errno);
      }
    }

    if (termino) {
      if (Reloj::now() >= fin_gracia) break;
      continue;
    }
    if ((i_pidfd < 0 || fds[i_pidfd].revents != 0) && hijo.termino()) {
      // Whatever the tool left running in its group goes with it.
      hijo.matar_grupo();
      resultado.status = hijo.recoger();
      termino = true;
      fin_gracia = Reloj::now() + GRACIA_TRAS_FIN;
      a_hijo.reset();
      pidfd.reset();
      continue;
    }
    if (tarea.accion && Reloj::now() >= proxima_tarea) {
      tarea.accion();
      proxima_tarea = Reloj::now() + tarea.cada;
    }
    if (vence && Reloj::now() >= *vence) {
      hijo.detener();
      resultado.status = hijo.recoger();
      resultado.agotado = true;
      break;
    }
    if (vigilancia.sin_progreso) {
      const std::uintmax_t ahora =
          resultado.salida.size() + resultado.error.size() + (vigilancia.medida ? vigilancia.medida() : 0);
      if (ahora != ultima_medida) {
        ultima_medida = ahora;
        ultimo_avance = Reloj::now();
      } else if (Reloj::now() - ultimo_avance >= *vigilancia.sin_progreso) {
        hijo.detener();
        resultado.status = hijo.recoger();
        resultado.estancado = true;
        break;
      }
    }
  }
  return resultado;
}

}  // namespace sanabase
