// Sending the run log over SMTP with TLS (implicit, or STARTTLS on 25 and 587) and SMTP AUTH.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "correo/resultado_envio.h"

namespace sanabase {

// Sessions per send: a temporary refusal (4xx) is tried again this many times in all, with the
// setting MAIL_RETRY_PAUSE between attempts.
inline constexpr int INTENTOS_SMTP = 3;

// Sends one text/plain message to the ";"-separated recipients (envelope only, no To header; empty
// pieces are skipped), from `sender`, logging in as `username`, with Date and Message-ID headers,
// the size declared and EHLO with this machine's fully-qualified name. Port null or 0 means 465;
// on 25 and 587 the session upgrades with STARTTLS or is refused.
// Sent when every recipient took the message and the session closed cleanly; otherwise one
// mensaje_error_smtp line per failure: each refused recipient with the server's reply, or the
// failure of the session.
ResultadoEnvio send_email_smtp(const std::optional<std::string>& smtp_server, std::optional<int> port,
                               const std::string& username, const std::string& password,
                               const std::string& sender, const std::string& recipient,
                               const std::string& subject, const std::string& body);

// The port a send uses: null or 0 means 465.
int puerto_smtp(std::optional<int> port);

// Whether a session on this port begins in plain text and must upgrade with STARTTLS (25, 587);
// every other port speaks TLS from the first byte.
bool usa_starttls(int puerto);

// What the sender refuses before it connects: no server, a server name that is no host name, a
// port out of range. Fails with the sender's text.
void checar_servidor_smtp(const std::optional<std::string>& smtp_server, std::optional<int> port);

// The last line of a server reply as libcurl hands it over, without its line break: the line that
// carries the final reply code and text.
std::string ultima_linea_smtp(const char* datos, std::size_t largo);

}  // namespace sanabase
