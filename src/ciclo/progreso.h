// The progress line of a long gbak step on a terminal: the bytes the tool has written against the
// database file's size, and the elapsed time, redrawn in place on standard error and cleared when the
// step ends. Standard output and the log file never see it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "util/proceso.h"

namespace sanabase {

// "41 % (123,4 de 300,0 MB), 01:23"; without a percentage when `total` is 0.
std::string texto_progreso(std::uintmax_t escritos, std::uintmax_t total, std::chrono::seconds transcurrido);

// Shows the line while it lives, only when standard error is a terminal. Inside a cycle whose context
// takes the progress (ContextoCiclo::progreso), it writes nothing: each redraw's text, the step's
// name and its progress, goes there, and an empty text when the step ends. Cycles that run side by
// side share one line, which the run draws. `linea_abierta` is the
// step's log text that stands open on the screen; `ruta_destino` the file the tool writes; `paso`
// names the step on a shared line.
class LineaProgreso {
 public:
  LineaProgreso(std::string linea_abierta, std::string ruta_destino, std::uintmax_t total,
                std::string paso = "");
  ~LineaProgreso();
  // The redraw for the tool's runner; without an action when the line is not shown.
  TareaPeriodica tarea();
  LineaProgreso(const LineaProgreso&) = delete;
  LineaProgreso& operator=(const LineaProgreso&) = delete;

 private:
  void dibujar();

  std::string linea_abierta_;
  std::string ruta_destino_;
  std::string paso_;
  const std::function<void(const std::string&)>* desvio_ = nullptr;
  std::uintmax_t total_;
  std::chrono::steady_clock::time_point inicio_;
  bool activa_ = false;
  // Standard output shows on the same terminal: the open log line is redrawn in front of the
  // progress and left in place at the end, so the log's "ok" follows it as usual.
  bool misma_terminal_ = false;
  std::size_t columnas_ = 80;
};

}  // namespace sanabase
