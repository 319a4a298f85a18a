/*
 * Splits, trims and parses short texts, and writes durations and local times as text. The
 * functions keep no state of their own and return new values, leaving their input untouched. The
 * two fixed date formats go through one strftime wrapper, so both follow the process's time zone.
 */
#include "util/texto.h"

namespace sanabase {

std::vector<std::string> partir(const std::string& texto, char separador) {
  std::vector<std::string> piezas;
  std::size_t inicio = 0;
  for (;;) {
    auto pos = texto.find(separador, inicio);
    // "a,,b" split at ',' gives "a", "" and "b"; an empty text gives one empty piece, so the
    // result always has an element.
    piezas.push_back(texto.substr(inicio, pos == std::string::npos ? std::string::npos : pos - inicio));
    if (pos == std::string::npos) return piezas;
    inicio = pos + 1;
  }
}

std::vector<Linea> partir_lineas(const std::string& contenido) {
  std::vector<Linea> lineas;
  std::size_t inicio = 0;
  for (std::size_t i = 0; i < contenido.size(); ++i) {
    const char c = contenido[i];
    if (c != '\n' && c != '\r') continue;
    lineas.push_back({contenido.substr(inicio, i - inicio), true});
    // Steps over the LF of a CR LF pair, which would otherwise add an empty line after each such
    // break.
    if (c == '\r' && i + 1 < contenido.size() && contenido[i + 1] == '\n') ++i;
    inicio = i + 1;
  }
  if (inicio < contenido.size()) lineas.push_back({contenido.substr(inicio), false});
  return lineas;
}

std::string recortar(const std::string& texto, const char* blancos) {
  const auto inicio = texto.find_first_not_of(blancos);
  if (inicio == std::string::npos) return "";
  return texto.substr(inicio, texto.find_last_not_of(blancos) - inicio + 1);
}

std::string recortar_final(const std::string& texto, const char* blancos) {
  // npos + 1 is 0: a text of blanks only becomes empty.
  return texto.substr(0, texto.find_last_not_of(blancos) + 1);
}

std::optional<int> entero_entre(const std::string& texto, int minimo, int maximo) {
  // The six-digit cap also keeps std::stoi from overflowing; leading zeros pass, so "007" reads as
  // 7.
  if (texto.empty() || texto.size() > 6 || texto.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const int n = std::stoi(texto);
  if (n < minimo || n > maximo) return std::nullopt;
  return n;
}

std::string texto_duracion(std::chrono::milliseconds limite) {
  const auto ms = limite.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " milisegundos";
  return std::to_string(ms / 1000) + (ms == 1000 ? " segundo" : " segundos");
}

std::string duracion_legible(std::int64_t s) {
  if (s < 0) s = 0;
  if (s < 120) return std::to_string(s) + " s";
  // Division drops the remainder: 7199 s gives "119 min", and 7200 s moves on to "2 h 0 min".
  if (s < 2 * 3600) return std::to_string(s / 60) + " min";
  if (s < 48 * 3600) return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
  return std::to_string(s / 86400) + " d " + std::to_string(s % 86400 / 3600) + " h";
}

std::string hora_con_formato(std::time_t cuando, const char* formato) {
  std::tm local{};
  ::localtime_r(&cuando, &local);
  char buf[64];
  // strftime returns 0 when the text does not fit, which yields an empty string instead of reading
  // buf's unspecified contents.
  return std::string(buf, std::strftime(buf, sizeof buf, formato, &local));
}

std::string marca_de_tiempo(std::time_t cuando) {
  return hora_con_formato(cuando, "%Y%m%d_%H%M%S");
}

std::string fecha_legible(std::time_t cuando) {
  return hora_con_formato(cuando, "%Y-%m-%d %H:%M:%S");
}

}  // namespace sanabase
