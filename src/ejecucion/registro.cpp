#include "ejecucion/registro.h"

#include <unistd.h>

#include <stdexcept>

#include "ejecucion/contexto_ciclo.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado_actual.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/permisos.h"

namespace sanabase {

namespace {

struct ArchivoLog {
  std::string ruta;
  Fd fd;
};

ArchivoLog& archivo_log() {
  static ArchivoLog archivo;
  return archivo;
}

// The open log file of the run state's path, opened on first use and given the log folder's
// permissions (a file another run of this second made, or one left readable by others, too). Runs started in
// the same second with one log folder share the file, each appending its lines (O_APPEND keeps them whole).
int descriptor_log(const std::string& ruta) {
  ArchivoLog& a = archivo_log();
  if (!a.fd || a.ruta != ruta) {
    a.fd.reset();
    a.ruta = ruta;
    a.fd = abrir_archivo_para_anexar(ruta, "el archivo de log");
    dar_permisos_de_log(a.fd.get(), carpeta_de(ruta), ruta);
  }
  return a.fd.get();
}

}  // namespace

void log(const std::string& texto, int indent, bool saltar_linea) {
  std::string linea(static_cast<std::size_t>(indent < 0 ? 0 : indent) * 2, ' ');
  linea += texto;
  if (saltar_linea) linea += '\n';
  if (ContextoCiclo* c = contexto_ciclo(); c != nullptr && c->retener_log) {
    c->bloque += linea;
    return;
  }
  escribir_bloque(linea);
}

void escribir_bloque(const std::string& linea) {
  try {
    escribir_todo(STDOUT_FILENO, linea, "la salida estándar");
  } catch (const std::exception&) {
    // A closed or broken standard output (a scheduler that dropped it) must not stop the run;
    // the log file is the record that counts.
  }

  const std::string& ruta = estado().ruta_log_file;
  if (ruta.empty()) return;
  try {
    escribir_todo(descriptor_log(ruta), linea, "el archivo de log " + ruta);
  } catch (const std::exception& e) {
    throw ErrorRegistro(e.what());
  }
}

std::string read_log_file() {
  const std::string& ruta = estado().ruta_log_file;
  if (ruta.empty()) {
    throw std::runtime_error(
        "No fue posible leer el log para enviarlo por correo: no se está usando un archivo de log.");
  }
  return leer_descriptor_completo(descriptor_log(ruta), "el archivo de log " + ruta);
}

void olvidar_archivo_log() {
  archivo_log() = ArchivoLog{};
}

}  // namespace sanabase
