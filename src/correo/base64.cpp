/*
 * Converts between bytes and Base64 by packing three bytes into a 24-bit number and cutting it
 * into four 6-bit values, or the reverse. The encoders share one routine and differ in alphabet or
 * line splitting. The decoder is a one-pass state machine over the current group, with counts of
 * its data and filling characters.
 */
#include "correo/base64.h"

#include <stdexcept>

namespace sanabase {

namespace {

constexpr const char* ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr const char* ALFABETO_URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// `alfabeto` must have 64 characters, as the 6-bit values index it unchecked.
std::string codificar(const std::string& datos, const char* alfabeto) {
  std::string salida;
  salida.reserve((datos.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= datos.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(datos[i]) << 16) |
                 (static_cast<unsigned char>(datos[i + 1]) << 8) | static_cast<unsigned char>(datos[i + 2]);
    salida += alfabeto[(v >> 18) & 63];
    salida += alfabeto[(v >> 12) & 63];
    salida += alfabeto[(v >> 6) & 63];
    salida += alfabeto[v & 63];
  }
  std::size_t resto = datos.size() - i;
  if (resto > 0) {
    // The missing low bytes stay zero. One byte "M" (0x4D) gives the values 19 and 16, hence
    // "TQ==".
    unsigned v = static_cast<unsigned char>(datos[i]) << 16;
    if (resto == 2) v |= static_cast<unsigned char>(datos[i + 1]) << 8;
    salida += alfabeto[(v >> 18) & 63];
    salida += alfabeto[(v >> 12) & 63];
    salida += resto == 2 ? alfabeto[(v >> 6) & 63] : '=';
    salida += '=';
  }
  return salida;
}

// Inverse of ALFABETO only: "-" and "_" give -1 like any foreign character.
int valor_de(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_codificar(const std::string& datos) {
  return codificar(datos, ALFABETO);
}

std::string base64_url_codificar(const std::string& datos) {
  return codificar(datos, ALFABETO_URL);
}

std::string base64_lineas_mime(const std::string& datos) {
  const std::string todo = base64_codificar(datos);
  std::string salida;
  // 76 is a multiple of four, so no group is split between lines; a full line carries 57 bytes.
  // Empty input gives no line at all.
  for (std::size_t i = 0; i < todo.size(); i += 76) {
    salida += todo.substr(i, 76);
    salida += "\r\n";
  }
  return salida;
}

std::string base64_decodificar(const std::string& texto) {
  std::string salida;
  unsigned grupo = 0;
  int datos = 0;    // data characters of the current group of four
  int relleno = 0;  // "=" filling it after its data
  for (char c : texto) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      throw std::runtime_error("el texto Base64 tiene un carácter que no es ASCII");
    }
    if (c == '=') {
      // Filling only where a group of 2 or 3 data characters can end; elsewhere it is skipped
      // like any other character outside the alphabet.
      if (datos >= 2 && datos + relleno < 4 && ++relleno + datos == 4) {
        // Shifts the data to the top of the 24 bits, as if the filling were zeros. "TQ==" holds
        // 0x4D0 after two characters; shifted by 12 it is 0x4D0000, whose top byte is "M".
        grupo <<= 6 * relleno;
        salida += static_cast<char>((grupo >> 16) & 0xFF);
        // Two data characters carry 12 bits, enough for one byte; three carry 18, enough for two.
        if (datos == 3) salida += static_cast<char>((grupo >> 8) & 0xFF);
        grupo = 0;
        datos = 0;
        relleno = 0;
      }
      continue;
    }
    int v = valor_de(c);
    if (v < 0) continue;
    // Data inside a half-filled group leaves that group incomplete.
    if (relleno > 0)
      throw std::runtime_error(
          "el texto Base64 tiene un grupo incompleto: hay datos dentro de su relleno \"=\"");
    grupo = (grupo << 6) | static_cast<unsigned>(v);
    if (++datos == 4) {
      salida += static_cast<char>((grupo >> 16) & 0xFF);
      salida += static_cast<char>((grupo >> 8) & 0xFF);
      salida += static_cast<char>(grupo & 0xFF);
      grupo = 0;
      datos = 0;
    }
  }
  // `datos` returns to zero only when a group completes, so this also catches short filling such
  // as "TQ=".
  if (datos > 0) throw std::runtime_error("el texto Base64 termina en un grupo incompleto");
  return salida;
}

}  // namespace sanabase
