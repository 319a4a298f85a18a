#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace sanabase {

// The pieces of `texto` between every `separador`, unchanged: empty pieces included, never trimmed.
std::vector<std::string> partir(const std::string& texto, char separador);

struct Linea {
  std::string texto;  // without its line break
  bool con_salto;     // false for a last line that no break ends
};

// The lines of a text file from any system: LF, CR LF and a lone CR each end a line. What follows
// the last break is a line only when it is not empty. A file read with LF alone as the break (CR
// kept as text) is partir(texto, '\n').
std::vector<Linea> partir_lineas(const std::string& contenido);

// Every ASCII white-space character, line breaks included (what isspace takes in the C locale).
inline constexpr const char* BLANCOS_ASCII = " \t\n\r\f\v";
// Blanks within one line.
inline constexpr const char* ESPACIOS_Y_TABULADORES = " \t";

// `texto` without the characters of `blancos` at either end; "" when nothing else is left.
std::string recortar(const std::string& texto, const char* blancos);
// `texto` without the characters of `blancos` at its end.
std::string recortar_final(const std::string& texto, const char* blancos);

// A whole number from `minimo` to `maximo` written as at most six digits and nothing else (no sign,
// no blank): a typo must not pass for a value. None otherwise.
std::optional<int> entero_entre(const std::string& texto, int minimo, int maximo);

// A limit as the log says it: "20 segundos", "1 segundo", "250 milisegundos".
std::string texto_duracion(std::chrono::milliseconds limite);

// A length of time as people read it: "45 s", "12 min", "3 h 5 min", "2 d 4 h".
std::string duracion_legible(std::int64_t segundos);

// The local date and time `cuando` as "AAAAMMDD_HHMMSS", as file names carry it.
// The local time `cuando` written with strftime's `formato` (at most 63 bytes of text).
std::string hora_con_formato(std::time_t cuando, const char* formato);
std::string marca_de_tiempo(std::time_t cuando);
// The same as people read it: "AAAA-MM-DD HH:MM:SS".
std::string fecha_legible(std::time_t cuando);

}  // namespace sanabase
