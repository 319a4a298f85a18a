#include "noche/en_paralelo.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>

#include "ejecucion/alcance.h"
#include "ejecucion/contexto_ciclo.h"
#include "ejecucion/estado.h"
#include "ejecucion/registro.h"
#include "util/archivos.h"
#include "util/senales.h"
#include "util/texto.h"

namespace sanabase {

namespace {

constexpr auto CADA = std::chrono::milliseconds(500);

enum class Fase { pendiente, corriendo, terminada };

// One name of the list and what its cycle left.
struct Puesto {
  std::string nombre;
  std::string empresa;  // trimmed, as the cycle names it
  Fase fase = Fase::pendiente;
  std::string bloque;
  Desenlace desenlace = Desenlace::con_errores;
  std::exception_ptr fallo;
  std::string progreso;
};

struct Tablero {
  // `inicio`: the start order, indices into `lista`; empty, the list's.
  Tablero(const std::vector<std::string>& lista, const std::vector<std::size_t>& inicio) : orden(inicio) {
    for (const std::string& nombre : lista) {
      Puesto p;
      p.nombre = nombre;
      p.empresa = recortar(nombre, BLANCOS_ASCII);
      puestos.push_back(std::move(p));
    }
    if (orden.size() != lista.size()) {
      orden.resize(lista.size());
      std::iota(orden.begin(), orden.end(), 0);
    }
  }

  std::mutex candado;
  std::condition_variable cambio;
  std::vector<Puesto> puestos;
  std::vector<std::size_t> orden;  // start order: indices into puestos
  std::size_t siguiente = 0;       // into orden
  int hilos_vivos = 0;
  bool parar = false;
  // One at a time on the caller's thread, the log written as it goes.
  bool directo = false;
};

bool corre_ya(const Tablero& t, const std::string& empresa) {
  for (const Puesto& p : t.puestos) {
    if (p.fase == Fase::corriendo && p.empresa == empresa) return true;
  }
  return false;
}

// The next name to start, or nullopt when none will; the caller holds the lock.
std::optional<std::size_t> tomar_siguiente(Tablero& t, std::unique_lock<std::mutex>& cerrado) {
  for (;;) {
    if (t.parar || senal_recibida() != 0 || t.siguiente >= t.puestos.size()) return std::nullopt;
    // Two cycles of one company would work on the same files.
    if (!corre_ya(t, t.puestos[t.orden[t.siguiente]].empresa)) break;
    t.cambio.wait_for(cerrado, CADA);
  }
  const std::size_t i = t.orden[t.siguiente];
  t.puestos[i].fase = Fase::corriendo;
  return i;
}

// Runs cycles until none is left to start. Each runs in a context of its own, bound on this thread
// for the cycle's whole life; only this thread touches it and the turn's results until the phase
// says the turn has ended.
void trabajar(Tablero& t, const RunState& base,
              const std::function<Desenlace(const std::string&)>& mantener) {
  for (;;) {
    std::size_t i, turno;
    {
      std::unique_lock<std::mutex> cerrado(t.candado);
      const auto siguiente = tomar_siguiente(t, cerrado);
      if (!siguiente) break;
      i = *siguiente;
      turno = t.siguiente++;
    }
    Puesto& p = t.puestos[i];
    std::string bloque;
    Desenlace desenlace = Desenlace::con_errores;
    std::exception_ptr fallo;
    {
      std::function<void(const std::string&)> publicar;
      if (!t.directo) {
        publicar = [&t, &p](const std::string& texto) {
          const std::lock_guard<std::mutex> cerrado(t.candado);
          p.progreso = texto;
        };
      }
      ContextoCiclo contexto(base, turno, !t.directo, std::move(publicar));
      try {
        desenlace = mantener(p.nombre);
      } catch (...) {
        fallo = std::current_exception();
        // A held block gets the failure's report, which then stands before the blocks after it:
        // an empty text ends the line a step may have left open, as the run's report does, and an
        // empty line ends the block, as every block ends. Written straight, the run reports it.
        if (!t.directo) {
          log("", 0, true);
          log(texto_de(fallo), 1, true);
          log("", 0, true);
        }
      }
      bloque = std::move(contexto.bloque);
    }
    const std::lock_guard<std::mutex> cerrado(t.candado);
    p.bloque = std::move(bloque);
    p.desenlace = desenlace;
    p.fallo = fallo;
    p.progreso.clear();
    p.fase = Fase::terminada;
    if (fallo) t.parar = true;
    t.cambio.notify_all();
  }
}

std::size_t columnas_terminal() {
  winsize ws{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// The terminal is for the person watching; a write that fails there changes nothing of the run.
void escribir_error(const std::string& datos) {
  intentar_escribir_todo(STDERR_FILENO, datos);
}

// Writes the blocks in `bloques`, in their order, clearing the progress line first. A log file that
// fails stops new cycles and is kept in `fallo` (standard output still gets what follows).
void escribir_bloques(Tablero& t, std::vector<std::string> bloques, bool& linea_visible,
                      std::exception_ptr& fallo) {
  if (bloques.empty()) return;
  if (linea_visible) escribir_error("\r\033[K");
  linea_visible = false;
  for (const std::string& b : bloques) {
    try {
      escribir_bloque(b);
    } catch (...) {
      if (!fallo) fallo = std::current_exception();
      const std::lock_guard<std::mutex> cerrado(t.candado);
      t.parar = true;
    }
  }
}

// Up to `hilos` threads, each running cycles until none is left. A thread that cannot start is kept
// in `fallo` and starts no new cycle; whatever started finishes its cycle.
std::vector<std::thread> arrancar_hilos(Tablero& t, const RunState& base,
                                        const std::function<Desenlace(const std::string&)>& mantener,
                                        std::size_t hilos, std::exception_ptr& fallo) {
  std::vector<std::thread> trabajadores;
  try {
    for (std::size_t n = 0; n < hilos; ++n) {
      {
        const std::lock_guard<std::mutex> cerrado(t.candado);
        ++t.hilos_vivos;
      }
      try {
        trabajadores.emplace_back([&t, &base, &mantener] {
          trabajar(t, base, mantener);
          const std::lock_guard<std::mutex> cerrado(t.candado);
          --t.hilos_vivos;
          t.cambio.notify_all();
        });
      } catch (...) {
        const std::lock_guard<std::mutex> cerrado(t.candado);
        --t.hilos_vivos;
        throw;
      }
    }
  } catch (...) {
    fallo = std::current_exception();
    const std::lock_guard<std::mutex> cerrado(t.candado);
    t.parar = true;
  }
  return trabajadores;
}

// The cycles on threads of their own, each with its block held; this thread writes each block as
// soon as it and every block before it are complete, and on a terminal keeps one line on standard
// error with every running company. Returns the failure of the runner itself (a thread that could
// not start, the log file), if any.
std::exception_ptr correr_en_hilos(Tablero& t, const RunState& base,
                                   const std::function<Desenlace(const std::string&)>& mantener,
                                   std::size_t hilos) {
  std::exception_ptr fallo;
  std::vector<std::thread> trabajadores = arrancar_hilos(t, base, mantener, hilos, fallo);
  const bool en_terminal = ::isatty(STDERR_FILENO) != 0;
  std::size_t escritos = 0;
  bool linea_visible = false;
  for (;;) {
    std::vector<std::string> listos;
    std::vector<EnCurso> en_curso;
    bool fin;
    {
      std::unique_lock<std::mutex> cerrado(t.candado);
      t.cambio.wait_for(cerrado, CADA);
      while (escritos < t.puestos.size() && t.puestos[escritos].fase == Fase::terminada) {
        listos.push_back(std::move(t.puestos[escritos].bloque));
        ++escritos;
      }
      fin = t.hilos_vivos == 0;
      for (const Puesto& p : t.puestos) {
        if (p.fase == Fase::corriendo) en_curso.push_back({p.empresa, p.progreso});
      }
    }
    escribir_bloques(t, std::move(listos), linea_visible, fallo);
    if (fin) break;
    if (en_terminal && !en_curso.empty()) {
      escribir_error("\r" + linea_en_curso(en_curso, columnas_terminal()) + "\033[K");
      linea_visible = true;
    }
  }
  for (std::thread& h : trabajadores) h.join();
  if (linea_visible) escribir_error("\r\033[K");

  // Those never started have no block.
  std::vector<std::string> restantes;
  for (; escritos < t.puestos.size(); ++escritos) {
    if (t.puestos[escritos].fase == Fase::terminada)
      restantes.push_back(std::move(t.puestos[escritos].bloque));
  }
  escribir_bloques(t, std::move(restantes), linea_visible, fallo);
  return fallo;
}

// How the turns ended; the first failure in list order goes on its way instead.
CuentaCiclos contar(const Tablero& t) {
  CuentaCiclos cuenta;
  bool sin_empezar = false;
  for (const Puesto& p : t.puestos) {
    if (p.fallo) std::rethrow_exception(p.fallo);
    if (p.fase != Fase::terminada) {
      sin_empezar = true;
    } else if (p.desenlace == Desenlace::correcto) {
      ++cuenta.correctas;
    } else if (p.desenlace == Desenlace::no_iniciado) {
      ++cuenta.no_iniciadas;
    } else {
      ++cuenta.con_errores;
    }
  }
  // A signal that came between cycles left names unstarted: the run ends with it.
  if (sin_empezar) checar_interrupcion();
  return cuenta;
}

}  // namespace

std::string linea_en_curso(const std::vector<EnCurso>& en_curso, std::size_t columnas) {
  std::string linea;
  for (const EnCurso& e : en_curso) {
    if (!linea.empty()) linea += " | ";
    linea += e.empresa;
    if (!e.progreso.empty()) linea += ": " + e.progreso;
  }
  // Cut at a character's start, leaving the last column free so that the line never wraps.
  const std::size_t maximo = columnas > 1 ? columnas - 1 : 0;
  std::size_t caracteres = 0;
  for (std::size_t i = 0; i < linea.size(); ++i) {
    const auto byte = static_cast<unsigned char>(linea[i]);
    if ((byte & 0xC0) == 0x80) continue;
    if (caracteres == maximo) return linea.substr(0, i);
    ++caracteres;
  }
  return linea;
}

CuentaCiclos mantener_en_paralelo(const std::vector<std::string>& lista, int a_la_vez,
                                  const std::function<Desenlace(const std::string&)>& mantener,
                                  const std::vector<std::size_t>& orden) {
  Tablero t(lista, orden);
  const std::size_t hilos =
      std::min<std::size_t>(static_cast<std::size_t>(std::max(a_la_vez, 1)), lista.size());
  // One at a time in list order: the cycle runs here and logs as it goes, each line written at
  // once, and draws its own progress line; a failure is reported by the run.
  t.directo = hilos <= 1 && std::is_sorted(t.orden.begin(), t.orden.end());
  const RunState& base = estado();
  std::exception_ptr fallo_propio;
  if (t.directo) {
    trabajar(t, base, mantener);
  } else {
    fallo_propio = correr_en_hilos(t, base, mantener, hilos);
  }
  if (fallo_propio) std::rethrow_exception(fallo_propio);
  return contar(t);
}

}  // namespace sanabase
