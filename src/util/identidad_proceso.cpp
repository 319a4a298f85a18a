/*
 * Identifies a process by pairing its pid with the start time read from /proc. Noting and checking
 * both read that time through the same helper, so comparing the texts is enough. An unreadable or
 * malformed stat yields an empty start, which does not match as alive.
 */
#include "util/identidad_proceso.h"

#include <cstdlib>
#include <stdexcept>

#include "util/archivos.h"

namespace sanabase {

namespace {

std::string inicio_de(pid_t pid) {
  try {
    return inicio_en_stat(
        leer_archivo_completo("/proc/" + std::to_string(pid) + "/stat", "el estado del proceso"));
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

std::string campo_en_stat(const std::string& linea, int campo) {
  auto cierre = linea.rfind(')');
  if (campo < 3 || cierre == std::string::npos || cierre + 2 > linea.size()) return "";
  std::size_t pos = cierre + 2;
  // Field 3 starts two characters after the last ")", and each pass skips one field: campo 5 takes
  // two passes.
  for (int n = 3; n < campo && pos != std::string::npos; ++n) {
    pos = linea.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos || pos >= linea.size()) return "";
  return linea.substr(pos, linea.find(' ', pos) - pos);
}

std::string inicio_en_stat(const std::string& linea) {
  std::string inicio = campo_en_stat(linea, 22);
  if (inicio.empty() || inicio.find_first_not_of("0123456789") != std::string::npos) return "";
  return inicio;
}

std::string identificar_proceso(pid_t pid) {
  return std::to_string(pid) + " " + inicio_de(pid);
}

bool proceso_vivo(const std::string& pid_inicio) {
  auto blanco = pid_inicio.find(' ');
  // At most nine digits are accepted, so the number fits pid_t without overflow.
  if (blanco == 0 || blanco == std::string::npos || blanco > 9) return false;
  const std::string numero = pid_inicio.substr(0, blanco);
  if (numero.find_first_not_of("0123456789") != std::string::npos) return false;
  const long pid = std::strtol(numero.c_str(), nullptr, 10);
  const std::string inicio = pid > 0 ? inicio_de(static_cast<pid_t>(pid)) : "";
  return !inicio.empty() && inicio == pid_inicio.substr(blanco + 1);
}

}  // namespace sanabase
