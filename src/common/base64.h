// Base64 (RFC 4648): standard and URL-safe encoding, MIME lines, and the tolerant decoder used for
// the stored mail passwords.
#pragma once

#include <string>

namespace sanabase {

// Standard alphabet, padded with "=", on one line.
std::string base64_codificar(const std::string& datos);

// URL-safe alphabet ("-" and "_"), padded with "=", on one line.
std::string base64_url_codificar(const std::string& datos);

// Standard alphabet in lines of 76 characters, each ended by CR LF (RFC 2045, section 6.8).
std::string base64_lineas_mime(const std::string& datos);

// Decodes the standard alphabet. ASCII characters outside the alphabet (blanks, line breaks) are
// skipped; a character outside ASCII, data after the "=" filling, or data that does not end in a
// complete group of four fails with a std::runtime_error.
std::string base64_decodificar(const std::string& texto);

}  // namespace sanabase
