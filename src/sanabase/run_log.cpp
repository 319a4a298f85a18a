/*
 * Writes each log text to standard output and then to the log file named in the run state, and
 * reads that file back whole. A failure on standard output is swallowed, while one on the file
 * reaches the caller as an exception. Until a file has been named, text goes to standard output
 * alone.
 */
#include "sanabase/run_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/archivos.h"
#include "common/fd.h"
#include "sanabase/run_state.h"

namespace sanabase {

namespace {

// write may take only part of the data, so the loop continues from the byte reached; a call
// interrupted by a signal is repeated.
void escribir_todo(int fd, const std::string& datos, const std::string& destino) {
  std::size_t hecho = 0;
  while (hecho < datos.size()) {
    ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("No fue posible escribir en " + destino + ": " + std::strerror(errno));
    }
    hecho += static_cast<std::size_t>(n);
  }
}

}  // namespace

void log(const std::string& texto, int indent, bool saltar_linea) {
  // Two blanks per level; a negative indent counts as 0.
  std::string linea(static_cast<std::size_t>(indent < 0 ? 0 : indent) * 2, ' ');
  linea += texto;
  if (saltar_linea) linea += '\n';

  try {
    escribir_todo(STDOUT_FILENO, linea, "la salida estándar");
  } catch (const std::exception&) {
    // A closed or broken standard output (a scheduler that dropped it) must not stop the run;
    // the log file is the record that counts.
  }

  const std::string& ruta = estado().ruta_log_file;
  if (ruta.empty()) return;
  Fd archivo(::open(ruta.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!archivo) {
    throw std::runtime_error("No fue posible abrir el archivo de log " + ruta + ": " + std::strerror(errno));
  }
  escribir_todo(archivo.get(), linea, "el archivo de log " + ruta);
  // Some file systems report a failed write only on closing, so the close is checked too.
  archivo.close_checked("el archivo de log " + ruta);
}

std::string read_log_file() {
  const std::string& ruta = estado().ruta_log_file;
  if (ruta.empty()) {
    throw std::runtime_error(
        "No fue posible leer el log para enviarlo por correo: no se está usando un archivo de log.");
  }
  return leer_archivo_completo(ruta, "el archivo de log");
}

}  // namespace sanabase
