/*
 * Measures a long step by the size of the file its tool is writing, not by anything the tool
 * reports. The constructor decides once whether and where progress is shown, `tarea()` hands the
 * runner a periodic redraw, and the destructor clears what was drawn. Text goes either to the
 * cycle context's callback or straight to standard error, with carriage returns that overwrite the
 * same row.
 */
#include "ciclo/progreso.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "ejecucion/contexto_ciclo.h"
#include "util/archivos.h"
#include "util/proceso.h"
#include "util/utf8.h"

namespace sanabase {

namespace {

constexpr auto CADA = std::chrono::milliseconds(500);

std::string megabytes(std::uintmax_t bytes) {
  char buf[32];
  // Rounds half up to tenths of a decimal megabyte: 123,450,000 bytes give 1235, shown as "123,5".
  const std::uintmax_t decimas = (bytes + 50000) / 100000;
  std::snprintf(buf, sizeof buf, "%ju,%ju", decimas / 10, decimas % 10);
  return buf;
}

// The terminal is for the person watching; a write that fails there changes nothing of the run.
void escribir_error(const std::string& datos) {
  intentar_escribir_todo(STDERR_FILENO, datos);
}

bool misma_terminal(int a, int b) {
  struct stat sa, sb;
  return ::isatty(a) && ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

// Where this thread's cycle takes the progress text, if it does.
const std::function<void(const std::string&)>* desvio() {
  const ContextoCiclo* c = contexto_ciclo();
  return c != nullptr && c->progreso ? &c->progreso : nullptr;
}

}  // namespace

std::string texto_progreso(std::uintmax_t escritos, std::uintmax_t total, std::chrono::seconds transcurrido) {
  std::string texto;
  if (total > 0) {
    // The written file may outgrow `total`, so the percentage stops at 100.
    const std::uintmax_t porcentaje = escritos >= total ? 100 : escritos * 100 / total;
    texto = std::to_string(porcentaje) + " % (" + megabytes(escritos) + " de " + megabytes(total) + " MB), ";
  } else {
    texto = megabytes(escritos) + " MB, ";
  }
  const long long s = transcurrido.count();
  char reloj[32];
  // 3599 s reads "59:59"; 3725 s reads "1:02:05".
  if (s >= 3600) {
    std::snprintf(reloj, sizeof reloj, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(reloj, sizeof reloj, "%02lld:%02lld", s / 60, s % 60);
  }
  return texto + reloj;
}

// `desvio_` points into the context of the constructing thread, so that context must outlive this
// object.
LineaProgreso::LineaProgreso(std::string linea_abierta, std::string ruta_destino, std::uintmax_t total,
                             std::string paso)
    : linea_abierta_(std::move(linea_abierta)),
      ruta_destino_(std::move(ruta_destino)),
      paso_(std::move(paso)),
      desvio_(desvio()),
      total_(total),
      inicio_(std::chrono::steady_clock::now()) {
  if (!::isatty(STDERR_FILENO)) return;
  if (desvio_ != nullptr) {
    activa_ = true;
    return;
  }
  misma_terminal_ = misma_terminal(STDOUT_FILENO, STDERR_FILENO);
  winsize ws{};
  // Without a usable width the default of 80 columns stays.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columnas_ = ws.ws_col;
  // A line that would wrap cannot be redrawn in place.
  if (caracteres_utf8(linea_abierta_) + 20 >= columnas_) return;
  activa_ = true;
}

TareaPeriodica LineaProgreso::tarea() {
  if (!activa_) return TareaPeriodica{};
  // The action captures `this`: the task must not run after this object is destroyed.
  return TareaPeriodica{CADA, [this] { dibujar(); }};
}

LineaProgreso::~LineaProgreso() {
  if (!activa_) return;
  if (desvio_ != nullptr) {
    // An exception leaving a destructor would end the program.
    try {
      (*desvio_)("");
    } catch (...) {
      // Only the screen would miss it.
    }
    return;
  }
  escribir_error(misma_terminal_ ? "\r" + linea_abierta_ + "\033[K" : "\r\033[K");
}

void LineaProgreso::dibujar() {
  struct stat st;
  // Until the tool creates its file, the count is 0.
  const std::uintmax_t escritos =
      ::stat(ruta_destino_.c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
  const auto transcurrido =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - inicio_);
  std::string progreso = texto_progreso(escritos, total_, transcurrido);
  if (desvio_ != nullptr) {
    (*desvio_)(paso_.empty() ? progreso : paso_ + " " + progreso);
    return;
  }
  // Cannot wrap below zero: the constructor left at least 20 columns free. With 80 columns and 59
  // characters open, 20 remain. The progress text is ASCII, so cutting by bytes is cutting by
  // columns.
  const std::size_t libres = columnas_ - 1 - caracteres_utf8(linea_abierta_);
  if (progreso.size() > libres) progreso.resize(libres);
  escribir_error("\r" + linea_abierta_ + progreso + "\033[K");
}

}  // namespace sanabase
