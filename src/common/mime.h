// Plain-text MIME messages (RFC 2045), shared by the SMTP and Gmail senders.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sanabase {

// The header value as it goes on the wire: unchanged when ASCII, otherwise one RFC 2047 encoded
// word in UTF-8 on a single line. A value with a line break fails (it would inject headers).
std::string valor_cabecera_mime(const std::string& valor);

// A text/plain message: Content-Type, MIME-Version and Content-Transfer-Encoding, then `cabeceras`
// in their order (values encoded by valor_cabecera_mime), an empty line and the content. us-ascii
// and 7bit when `cuerpo` is all ASCII (line breaks made CR LF), else utf-8 and Base64 in lines of
// 76. Every line ends in CR LF.
std::string mensaje_texto_plano(const std::string& cuerpo,
                                const std::vector<std::pair<std::string, std::string>>& cabeceras);

}  // namespace sanabase
