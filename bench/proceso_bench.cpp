// The child-process runner: its cost for a tool that exits at once, against a bare posix_spawn and
// waitpid, and the peak memory while it drains 200 MB of standard error.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "util/proceso.h"

// Times short child-process launches two ways, a bare posix_spawn with waitpid and the program's
// runner with and without input, keeping the best round of each. It then has the runner capture a
// large output on either stream and reports speed and memory growth, read from the process's own
// /proc status. The order around each capture matters: resident size first, then the peak reset,
// the run, and the new peak.
extern char** environ;

namespace {

// Returns the number after the field's name, which /proc gives in kB, or -1 when no line starts
// with it. strtol skips the blanks in front and stops at the unit.
long kb_de(const char* campo) {
  std::ifstream f("/proc/self/status");
  std::string linea;
  const std::string prefijo = std::string(campo) + ":";
  while (std::getline(f, linea)) {
    if (linea.rfind(prefijo, 0) == 0) return std::strtol(linea.c_str() + prefijo.size(), nullptr, 10);
  }
  return -1;
}

// Lets VmHWM start again from the current resident size.
void reiniciar_pico() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Mean time of one call in microseconds; the loop itself is counted, which is negligible beside
// starting a process.
template <class F>
double microsegundos_por_vuelta(int vueltas, F f) {
  const auto inicio = std::chrono::steady_clock::now();
  for (int i = 0; i < vueltas; ++i) f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - inicio).count() /
         vueltas;
}

}  // namespace

int main(int argc, char** argv) {
  const int vueltas = argc > 1 ? std::atoi(argv[1]) : 2000;

  // Rounds alternate so that the load of a shared machine falls on both alike; the best round counts.
  auto spawn_simple = [] {
    pid_t pid;
    char* args[] = {const_cast<char*>("/bin/true"), nullptr};
    // posix_spawn returns its error number directly; aborting keeps a failed launch from passing
    // as a fast one.
    if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, args, environ) != 0) std::abort();
    int status;
    ::waitpid(pid, &status, 0);
  };
  auto corredor_sin_entrada = [] {
    if (sanabase::correr_proceso({"/bin/true"}, "", std::chrono::seconds(10)).status != 0) std::abort();
  };
  auto corredor_con_entrada = [] {
    if (sanabase::correr_proceso({"/bin/true"}, "clave\n", std::chrono::seconds(10)).status != 0)
      std::abort();
  };
  // Start above any real time, so that the first round always replaces them.
  double base = 1e18, corredor = 1e18, con_entrada = 1e18;
  for (int ronda = 0; ronda < 5; ++ronda) {
    // Each of the five rounds runs a fifth of the launches: 2000 gives 400 per round and variant.
    base = std::min(base, microsegundos_por_vuelta(vueltas / 5, spawn_simple));
    corredor = std::min(corredor, microsegundos_por_vuelta(vueltas / 5, corredor_sin_entrada));
    con_entrada = std::min(con_entrada, microsegundos_por_vuelta(vueltas / 5, corredor_con_entrada));
  }
  std::printf(
      "/bin/true, %d vueltas: posix_spawn+waitpid %.1f us, correr_proceso %.1f us (%+.1f us), "
      "con entrada %.1f us\n",
      vueltas, base, corredor, corredor - base, con_entrada);

  // The shell's descriptor number: "2" makes the command end in ">&2", "1" in ">&1".
  for (const char* flujo : {"2", "1"}) {
    const long antes = kb_de("VmRSS");
    reiniciar_pico();
    const auto inicio = std::chrono::steady_clock::now();
    auto r = sanabase::correr_proceso(
        {"/bin/sh", "-c", std::string("head -c 200000000 /dev/zero >&") + flujo}, "", std::nullopt);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    // Read while r still holds the captured text, so the peak covers both the buffer and its
    // growth.
    const long pico = kb_de("VmHWM");
    // Only one stream carries the data, so the sum serves both passes.
    const size_t n = r.error.size() + r.salida.size();
    // The ratio turns kB into bytes: a growth of 390625 kB over 200000000 captured bytes prints
    // 2.00.
    std::printf(
        "200 MB por %s: %zu bytes en %.2f s (%.0f MB/s), pico RSS +%.1f MB sobre %.1f MB (%.2f veces lo "
        "capturado)\n",
        flujo[0] == '2' ? "stderr" : "stdout", n, s, n / s / 1e6, (pico - antes) / 1024.0, antes / 1024.0,
        (pico - antes) * 1024.0 / static_cast<double>(n));
  }
}
