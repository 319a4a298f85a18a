// The child-process runner against real processes: capture, time limit, process groups, start
// failures, descriptor and zombie hygiene, and interruption by a signal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_util.h"
#include "util/proceso.h"
#include "util/senales.h"

using namespace sanabase;
using namespace std::chrono_literals;

namespace {

int contar_descriptores() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the one that lists them
}

// Dead means gone or a zombie that is somebody else's to reap (ours would show in waitpid).
bool proceso_vivo(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  if (!f) return false;
  std::string stat;
  std::getline(f, stat);
  auto fin_nombre = stat.rfind(')');
  return fin_nombre != std::string::npos && stat.size() > fin_nombre + 2 && stat[fin_nombre + 2] != 'Z';
}

double segundos_desde(std::chrono::steady_clock::time_point inicio) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
}

// Every call leaves no child (running or zombie) and no descriptor behind.
class Proceso : public ::testing::Test {
 protected:
  void SetUp() override { descriptores_ = contar_descriptores(); }
  void TearDown() override {
    EXPECT_EQ(contar_descriptores(), descriptores_) << "descriptores abiertos de más";
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "quedó un proceso hijo";
    EXPECT_EQ(errno, ECHILD);
  }
  int descriptores_ = 0;
};

TEST_F(Proceso, CapturesOutputErrorAndStatusAndFeedsTheInput) {
  auto r = correr_proceso({"/bin/sh", "-c", "cat; echo problema >&2; exit 3"}, "línea 1\nlínea 2\n", 5s);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida, "línea 1\nlínea 2\n");
  EXPECT_EQ(r.error, "problema\n");
  EXPECT_FALSE(r.agotado);

  // Without input the child's standard input is at its end at once (cat would hang otherwise).
  r = correr_proceso({"/bin/cat"}, "", 5s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.salida, "");
  EXPECT_FALSE(r.agotado);
}

TEST_F(Proceso, ArgumentsArriveAsTheyAreWithoutAShell) {
  auto r = correr_proceso({"/usr/bin/printf", "[%s]\\n", "a b", "$HOME", "\"x\"", "*", ""}, "", 5s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.salida, "[a b]\n[$HOME]\n[\"x\"]\n[*]\n[]\n");
}

TEST_F(Proceso, AChildKilledBySignalGives128PlusTheSignal) {
  auto r = correr_proceso({"/bin/sh", "-c", "kill -TERM $$"}, "", 5s);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_FALSE(r.agotado);
}

// This process may run with SIGPIPE at its default action: a child that ignores or closes its
// input must not kill the runner nor block it, however much input there is.
TEST_F(Proceso, AChildThatDoesNotReadItsInputNeitherBlocksNorKillsTheRunner) {
  struct sigaction antes;
  struct sigaction defecto {};
  defecto.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &defecto, &antes), 0);
  const std::string mucha(4 << 20, 'x');
  auto r1 = correr_proceso({"/bin/true"}, mucha, 10s);
  auto r2 = correr_proceso({"/bin/sh", "-c", "exec 0<&-; sleep 0.2; echo fin"}, mucha, 10s);
  ::sigaction(SIGPIPE, &antes, nullptr);
  EXPECT_EQ(r1.status, 0);
  EXPECT_EQ(r2.status, 0);
  EXPECT_EQ(r2.salida, "fin\n");
}

// A runner that read one stream to its end before the other would deadlock here: 8 MB wait on
// standard output while 200 MB go to standard error, then a tail on each.
TEST_F(Proceso, DrainsTwoLargeOutputsWithoutBlockingOrLosingTheTail) {
  const auto inicio = std::chrono::steady_clock::now();
  auto r = correr_proceso({"/bin/sh", "-c",
                           "head -c 8000000 /dev/zero; head -c 200000000 /dev/zero | tr '\\0' e >&2; "
                           "echo COLA-ERROR >&2; echo COLA-SALIDA"},
                          "", std::nullopt);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.salida.size(), 8000000u + 12);
  EXPECT_EQ(r.salida.substr(r.salida.size() - 12), "COLA-SALIDA\n");
  ASSERT_EQ(r.error.size(), 200000000u + 11);
  EXPECT_EQ(r.error.substr(r.error.size() - 11), "COLA-ERROR\n");
  EXPECT_EQ(r.error.find_first_not_of('e'), 200000000u);
  EXPECT_LT(segundos_desde(inicio), 60);
}

TEST_F(Proceso, AtTheTimeLimitStopsTheWholeGroupAndReapsIt) {
  // The shell starts a grandchild and waits: both must end at the limit, the shell by SIGTERM.
  const auto inicio = std::chrono::steady_clock::now();
  auto r = correr_proceso({"/bin/sh", "-c", "sleep 30 & echo $!; echo parcial >&2; wait"}, "", 1000ms);
  EXPECT_TRUE(r.agotado);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_LT(segundos_desde(inicio), 5);
  EXPECT_EQ(r.error, "parcial\n");
  const pid_t nieto = std::stoi(r.salida);
  for (int i = 0; i < 100 && proceso_vivo(nieto); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(proceso_vivo(nieto));
}

// A tool at its limit is asked to end first (SIGTERM), and only one that does not end within the
// grace period is killed: a killed client may leave the server's shared memory half written.
TEST_F(Proceso, AtTheLimitAToolGetsSigtermAndOnlyAfterTheGraceSigkill) {
  CarpetaTemporal dir;
  const std::string marca = dir.ruta() + "/marca";
  gracia_terminacion() = 1500ms;
  struct Caso {
    const char* nombre;
    std::string guion;
    int status;
    bool marca;
    double minimo, maximo;  // seconds the call takes
  };
  const Caso casos[] = {
      {"ends in order on SIGTERM",
       "trap 'echo ordenado > " + marca + "; exit 7' TERM; while :; do sleep 0.05; done", 7, true, 0.3, 1.4},
      {"ignores SIGTERM and is killed after the grace", "trap '' TERM; while :; do sleep 0.05; done",
       128 + SIGKILL, false, 1.8, 5},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ::unlink(marca.c_str());
    const auto inicio = std::chrono::steady_clock::now();
    auto r = correr_proceso({"/bin/sh", "-c", c.guion}, "", 300ms);
    const double s = segundos_desde(inicio);
    EXPECT_TRUE(r.agotado);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(::access(marca.c_str(), F_OK) == 0, c.marca);
    EXPECT_GE(s, c.minimo);
    EXPECT_LT(s, c.maximo);
  }
}

// A child whose output and measured file stop growing is stopped as stalled; one that keeps writing
// (to its pipes or only to its file) runs to its end.
TEST_F(Proceso, AChildThatMakesNoProgressIsStoppedAndOneThatDoesRunsOn) {
  CarpetaTemporal dir;
  const std::string archivo = dir.ruta() + "/salida";
  struct Caso {
    const char* nombre;
    std::string guion;
    bool estancado;
  };
  const Caso casos[] = {
      {"silent and idle", "sleep 30", true},
      {"writes to standard error", "for i in 1 2 3 4 5 6 7 8 9 10; do echo . >&2; sleep 0.1; done", false},
      {"grows its file only", "for i in 1 2 3 4 5 6 7 8 9 10; do echo . >> " + archivo + "; sleep 0.1; done",
       false},
      {"grew, then stopped", "echo . >> " + archivo + "; sleep 30", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    ::unlink(archivo.c_str());
    VigilanciaProceso v;
    v.sin_progreso = 500ms;
    v.medida = [&archivo] {
      struct stat info;
      return ::stat(archivo.c_str(), &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
    };
    const auto inicio = std::chrono::steady_clock::now();
    auto r = correr_proceso({"/bin/sh", "-c", c.guion}, "", 20s, v);
    EXPECT_EQ(r.estancado, c.estancado);
    EXPECT_FALSE(r.agotado);
    EXPECT_EQ(r.status, c.estancado ? 128 + SIGTERM : 0);
    EXPECT_LT(segundos_desde(inicio), 5);
  }
}

// A tool that leaves something running in its group (holding its output pipe open) does not keep
// the runner waiting, and what it left behind does not outlive the call.
TEST_F(Proceso, WhatTheChildLeavesRunningInItsGroupDiesWithIt) {
  const auto inicio = std::chrono::steady_clock::now();
  auto r = correr_proceso({"/bin/sh", "-c", "sleep 30 & echo $!"}, "", std::nullopt);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.agotado);
  EXPECT_LT(segundos_desde(inicio), 5);
  const pid_t nieto = std::stoi(r.salida);
  for (int i = 0; i < 100 && proceso_vivo(nieto); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(proceso_vivo(nieto));
}

TEST_F(Proceso, AToolThatCannotStartIsAStartErrorNamingNoOtherArgument) {
  CarpetaTemporal carpeta;
  const std::string no_ejecutable = carpeta.ruta() + "/gbak";
  escribir_archivo(no_ejecutable, "#!/bin/sh\nexit 0\n");
  ::chmod(no_ejecutable.c_str(), 0644);
  struct Caso {
    std::string ruta, error_sistema;
  };
  for (const Caso& c : {Caso{carpeta.ruta() + "/no-existe", "no existe el archivo o la carpeta"},
                        Caso{no_ejecutable, "permiso denegado"}, Caso{carpeta.ruta(), "permiso denegado"}}) {
    SCOPED_TRACE(c.ruta);
    try {
      correr_proceso({c.ruta, "-password", "secreto-123"}, "secreto-456\n", 5s);
      ADD_FAILURE() << "no falló";
    } catch (const ErrorInicioProceso& e) {
      const std::string texto = e.what();
      EXPECT_NE(texto.find(c.ruta), std::string::npos) << texto;
      EXPECT_NE(texto.find(c.error_sistema), std::string::npos) << texto;
      EXPECT_EQ(texto.find("secreto"), std::string::npos) << texto;
      EXPECT_EQ(texto.find("-password"), std::string::npos) << texto;
    }
  }
}

TEST_F(Proceso, NoDescriptorOfTheCallerReachesTheChild) {
  // Opened without O_CLOEXEC on purpose.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 50), 50);
  ::close(fd);
  auto r = correr_proceso({"/bin/ls", "/proc/self/fd"}, "", 5s);
  ::close(50);
  EXPECT_EQ(r.status, 0);
  // 0-2 are the pipes; 3 is ls's own handle on the folder it lists.
  EXPECT_EQ(r.salida, "0\n1\n2\n3\n");
}

// Received signals: kept in the process-wide flag, so every test leaves it cleared.
class ProcesoInterrumpido : public Proceso {
 protected:
  void SetUp() override {
    instalar_manejadores_senales();
    Proceso::SetUp();
  }
  // Sends the signal to this process after a while, from another thread, as a user would.
  std::thread senal_en(std::chrono::milliseconds espera, int senal) {
    return std::thread([=] {
      std::this_thread::sleep_for(espera);
      ::kill(::getpid(), senal);
    });
  }
};

TEST_F(ProcesoInterrumpido, ASignalKillsTheChildAndRaisesInterrupcion) {
  struct Caso {
    int senal;
    const char* texto;
  };
  for (const Caso& c : {Caso{SIGTERM, "El proceso fue interrumpido por la señal SIGTERM."},
                        Caso{SIGINT, "El proceso fue interrumpido por la señal SIGINT."},
                        Caso{SIGHUP, "El proceso fue interrumpido por la señal SIGHUP."}}) {
    SCOPED_TRACE(c.texto);
    olvidar_senal_recibida();
    const auto inicio = std::chrono::steady_clock::now();
    std::thread hilo = senal_en(200ms, c.senal);
    try {
      correr_proceso({"/bin/sleep", "30"}, "", std::nullopt);
      ADD_FAILURE() << "no fue interrumpido";
    } catch (const Interrupcion& e) {
      EXPECT_EQ(e.senal(), c.senal);
      EXPECT_STREQ(e.what(), c.texto);
    }
    hilo.join();
    EXPECT_LT(segundos_desde(inicio), 5);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  }
}

TEST_F(ProcesoInterrumpido, UnderSinInterrupcionesTheChildFinishesAndTheSignalWaits) {
  std::thread hilo = senal_en(100ms, SIGTERM);
  ResultadoProceso r;
  {
    SinInterrupciones guarda;
    r = correr_proceso({"/bin/sh", "-c", "sleep 0.6; echo terminado"}, "", 10s);
    ASSERT_EQ(senal_recibida(), SIGTERM) << "la señal debía llegar mientras corría el hijo";
    EXPECT_NO_THROW(checar_interrupcion());
    // A second run under the guard is not stopped by the pending signal either.
    EXPECT_EQ(correr_proceso({"/bin/echo", "limpieza"}, "", 5s).salida, "limpieza\n");
  }
  hilo.join();
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.salida, "terminado\n");
  EXPECT_EQ(senal_recibida(), SIGTERM);
  EXPECT_THROW(checar_interrupcion(), Interrupcion);
  // Out of the guard, a pending signal stops the next run before it starts anything.
  CarpetaTemporal carpeta;
  const std::string marca = carpeta.ruta() + "/marca";
  EXPECT_THROW(correr_proceso({"/usr/bin/touch", marca}, "", 5s), Interrupcion);
  EXPECT_FALSE(std::ifstream(marca).good());
}

}  // namespace
