/*
 * Keeps a record on disk of how far a company's maintenance got, as key=value lines beside its
 * backup, so that a later run can recover an interrupted one. One function writes the whole record
 * for a stage, another reads it back or refuses it, and a third removes it. Two more identify a
 * process by pid and start time, so that a reused pid is not mistaken for the process recorded.
 */
#include "sanabase/bitacora.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/archivos.h"
#include "sanabase/run_state.h"

namespace sanabase {

namespace {

// These names are the file format: leer_bitacora compares against the same texts, so a new stage
// must be added in both places.
const char* nombre_etapa(EtapaCiclo etapa) {
  switch (etapa) {
    case EtapaCiclo::desconectando:
      return "desconectando";
    case EtapaCiclo::fuera_de_linea:
      return "fuera_de_linea";
    case EtapaCiclo::movida:
      return "movida";
    case EtapaCiclo::restaurada:
      return "restaurada";
  }
  return "";
}

}  // namespace

// Needs the company's paths set. A backup at /d/Respaldos/A_MANTENIMIENTO.fbk and company A give
// /d/Respaldos/A_MANTENIMIENTO_EN_CURSO.txt.
std::string ruta_bitacora() {
  return carpeta_de(estado().ruta_respaldo_bd_actual) + "/" + estado().empresa +
         "_MANTENIMIENTO_EN_CURSO.txt";
}

void escribir_bitacora(const std::string& ruta, const Bitacora& b) {
  std::string texto = "# sanabase: mantenimiento en curso de la empresa " + b.empresa +
                      ".\n# Si el proceso se interrumpe, la siguiente ejecución lo recupera. No borre ni "
                      "edite este archivo.\n";
  texto += "empresa=" + b.empresa + "\n";
  texto += "base_de_datos=" + b.base_de_datos + "\n";
  texto += "archivo_original=" + b.archivo_original + "\n";
  texto += std::string("etapa=") + nombre_etapa(b.etapa) + "\n";
  // Optional: the reader accepts a record without this line.
  if (!b.restauracion.empty()) texto += "restauracion=" + b.restauracion + "\n";
  escribir_archivo_durable(ruta, texto);
}

// No file means nothing was interrupted and gives nullopt; a file that lacks essential data throws
// instead, so the two are never confused.
std::optional<Bitacora> leer_bitacora(const std::string& ruta) {
  if (!existe(ruta)) return std::nullopt;
  const std::string texto = leer_archivo_completo(ruta, "la bitácora de mantenimiento");
  Bitacora b;
  bool con_etapa = false;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    std::size_t fin = texto.find('\n', inicio);
    // A last line without a line break is still read.
    if (fin == std::string::npos) fin = texto.size();
    std::string linea = texto.substr(inicio, fin - inicio);
    inicio = fin + 1;
    auto igual = linea.find('=');
    if (linea.empty() || linea[0] == '#' || igual == std::string::npos) continue;
    // Split at the first '=', so a path may contain more of them. Unknown keys are ignored, and a
    // repeated key keeps its last value.
    std::string clave = linea.substr(0, igual), valor = linea.substr(igual + 1);
    if (clave == "empresa") b.empresa = valor;
    if (clave == "base_de_datos") b.base_de_datos = valor;
    if (clave == "archivo_original") b.archivo_original = valor;
    if (clave == "restauracion") b.restauracion = valor;
    if (clave == "etapa") {
      con_etapa = true;
      if (valor == "desconectando")
        b.etapa = EtapaCiclo::desconectando;
      else if (valor == "fuera_de_linea")
        b.etapa = EtapaCiclo::fuera_de_linea;
      else if (valor == "movida")
        b.etapa = EtapaCiclo::movida;
      else if (valor == "restaurada")
        b.etapa = EtapaCiclo::restaurada;
      else
        con_etapa = false;
    }
  }
  // An unknown stage name clears con_etapa and ends here, rather than passing as the default
  // stage.
  if (!con_etapa || b.base_de_datos.empty() || b.archivo_original.empty()) {
    throw std::runtime_error("La bitácora de mantenimiento " + ruta +
                             " está dañada; revise a mano la base de datos y bórrela.");
  }
  return b;
}

namespace {

// Field 22 of /proc/<pid>/stat, counted after the command name, which may hold blanks.
std::string inicio_de(pid_t pid) {
  std::string stat;
  try {
    stat = leer_archivo_completo("/proc/" + std::to_string(pid) + "/stat", "el estado del proceso");
  } catch (const std::exception&) {
    return "";
  }
  auto cierre = stat.rfind(')');
  if (cierre == std::string::npos) return "";
  std::size_t pos = cierre + 2;
  // Starts at field 3, just after ") ", and skips one blank per turn: 19 turns reach field 22, the
  // start time.
  for (int campo = 3; campo < 22 && pos != std::string::npos; ++campo) {
    pos = stat.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return "";
  return stat.substr(pos, stat.find(' ', pos) - pos);
}

}  // namespace

std::string identificar_proceso(pid_t pid) {
  return std::to_string(pid) + " " + inicio_de(pid);
}

// True only if the pid exists now with the recorded start time. A malformed text, a process that
// is gone or an unreadable start time gives false.
bool proceso_vivo(const std::string& pid_inicio) {
  auto blanco = pid_inicio.find(' ');
  if (blanco == std::string::npos) return false;
  pid_t pid = 0;
  try {
    pid = static_cast<pid_t>(std::stol(pid_inicio.substr(0, blanco)));
  } catch (const std::exception&) {
    return false;
  }
  const std::string inicio = pid > 0 ? inicio_de(pid) : "";
  return !inicio.empty() && inicio == pid_inicio.substr(blanco + 1);
}

void borrar_bitacora(const std::string& ruta) {
  // A file already gone counts as deleted.
  if (::unlink(ruta.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error("No fue posible borrar la bitácora de mantenimiento " + ruta + ": " +
                             std::strerror(errno));
  }
  // Makes the deletion itself durable; otherwise a power failure could bring back the record of a
  // finished cycle.
  sincronizar_carpeta(carpeta_de(ruta));
}

}  // namespace sanabase
