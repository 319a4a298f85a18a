// Plain-text MIME messages (RFC 2045), shared by the SMTP and Gmail senders.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace sanabase {

// The header value as it goes on the wire: unchanged when ASCII, otherwise one RFC 2047 encoded
// word in UTF-8 on a single line. A value with a line break fails (it would inject headers).
std::string valor_cabecera_mime(const std::string& valor);

// The longest line, CR LF not counted, that a message may carry (RFC 5322, 2.1.1).
inline constexpr std::size_t MAXIMO_LINEA_MIME = 998;

// A text/plain message: Content-Type, MIME-Version and Content-Transfer-Encoding, then `cabeceras`
// in their order (values encoded by valor_cabecera_mime), an empty line and the content. us-ascii
// when `cuerpo` is all ASCII, else utf-8; 7bit (line breaks made CR LF) when it is ASCII without
// NUL and no line is longer than MAXIMO_LINEA_MIME, else Base64 in lines of 76. Every line ends in
// CR LF.
std::string mensaje_texto_plano(const std::string& cuerpo,
                                const std::vector<std::pair<std::string, std::string>>& cabeceras);

// A Date header value (RFC 5322, 3.3) for a local time, with its numeric zone from tm_gmtoff and
// English day and month names whatever the locale.
std::string fecha_rfc5322(const std::tm& local);
std::string fecha_rfc5322_ahora();

// A Message-ID value: 128 random bits in hex, "@" and `dominio`, in angle brackets.
std::string identificador_mensaje(const std::string& dominio);

}  // namespace sanabase
