/*
 * Builds a text message as one string, choosing the charset and transfer encoding from a single
 * ASCII test of the body. Header values are tested one by one, so an ASCII body can go with
 * encoded headers and the reverse.
 */
#include "common/mime.h"

#include <stdexcept>

#include "common/base64.h"

namespace sanabase {

namespace {

bool es_ascii(const std::string& texto) {
  for (char c : texto) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Lone LF and lone CR become CR LF; existing CR LF stays.
std::string con_crlf(const std::string& texto) {
  std::string salida;
  salida.reserve(texto.size() + texto.size() / 32);
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '\r') {
      salida += "\r\n";
      // Skips the LF of an existing pair; otherwise "a\r\nb" would come out with two line breaks.
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      salida += "\r\n";
    } else {
      salida += c;
    }
  }
  return salida;
}

}  // namespace

std::string valor_cabecera_mime(const std::string& valor) {
  if (valor.find_first_of("\r\n") != std::string::npos) {
    throw std::runtime_error("un encabezado del mensaje contiene un salto de línea");
  }
  if (es_ascii(valor)) return valor;
  // For example, "ñ" is the bytes C3 B1 and becomes "=?utf-8?b?w7E=?=".
  return "=?utf-8?b?" + base64_codificar(valor) + "?=";
}

std::string mensaje_texto_plano(const std::string& cuerpo,
                                const std::vector<std::pair<std::string, std::string>>& cabeceras) {
  const bool ascii = es_ascii(cuerpo);
  std::string mensaje = ascii ? "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                              : "Content-Type: text/plain; charset=\"utf-8\"\r\n";
  mensaje += "MIME-Version: 1.0\r\n";
  mensaje += ascii ? "Content-Transfer-Encoding: 7bit\r\n" : "Content-Transfer-Encoding: base64\r\n";
  for (const auto& [nombre, valor] : cabeceras)
    mensaje += nombre + ": " + valor_cabecera_mime(valor) + "\r\n";
  // This empty line ends the headers, so every header must be appended before it.
  mensaje += "\r\n";
  mensaje += ascii ? con_crlf(cuerpo) : base64_lineas_mime(cuerpo);
  return mensaje;
}

}  // namespace sanabase
