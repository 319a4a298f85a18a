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
// skipped, and so is a "=" that cannot fill a group (after 0 or 1 data characters of it). "=" after
// 2 or 3 data characters fills that group, which ends it once it reaches four; data may follow
// a complete group. A character outside ASCII, or data characters that do not end in a complete
// group of four ("=" filling counted), fail with a std::runtime_error: also data that comes inside
// a group's filling, since that group then never completes.
std::string base64_decodificar(const std::string& texto);

}  // namespace sanabase
