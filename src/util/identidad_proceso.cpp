/*
 * Pairs a pid with the start time read from its /proc stat line, so that a note taken earlier can
 * be compared with what runs under that pid now. An unreadable stat line gives an empty start
 * time, which proceso_vivo takes as not alive.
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

std::string inicio_en_stat(const std::string& linea) {
  auto cierre = linea.rfind(')');
  if (cierre == std::string::npos || cierre + 2 > linea.size()) return "";
  std::size_t pos = cierre + 2;
  // The text after the last ')' and a blank begins at field 3, and each turn moves one field on:
  // in "7 (a b) S 1" pos starts at 8, the S.
  for (int campo = 3; campo < 22 && pos != std::string::npos; ++campo) {
    pos = linea.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos || pos >= linea.size()) return "";
  std::string inicio = linea.substr(pos, linea.find(' ', pos) - pos);
  if (inicio.empty() || inicio.find_first_not_of("0123456789") != std::string::npos) return "";
  return inicio;
}

std::string identificar_proceso(pid_t pid) {
  return std::to_string(pid) + " " + inicio_de(pid);
}

bool proceso_vivo(const std::string& pid_inicio) {
  auto blanco = pid_inicio.find(' ');
  // At most nine digits, so the number fits a pid_t.
  if (blanco == 0 || blanco == std::string::npos || blanco > 9) return false;
  const std::string numero = pid_inicio.substr(0, blanco);
  if (numero.find_first_not_of("0123456789") != std::string::npos) return false;
  const long pid = std::strtol(numero.c_str(), nullptr, 10);
  const std::string inicio = pid > 0 ? inicio_de(static_cast<pid_t>(pid)) : "";
  return !inicio.empty() && inicio == pid_inicio.substr(blanco + 1);
}

}  // namespace sanabase
