// Sending the run log over SMTP with implicit TLS and SMTP AUTH.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace sanabase {

// Sends one text/plain message to the ";"-separated recipients (envelope only, no To header),
// from `sender`, logging in as `username`. Port null or 0 means 465. True when the server took the
// message for at least one recipient and closed the session cleanly; otherwise the failure is
// logged with mensaje_error_smtp at indent 1 and the result is false. Nothing else leaves it but a
// failure of the log itself.
bool send_email_smtp(const std::optional<std::string>& smtp_server, std::optional<int> port,
                     const std::string& username, const std::string& password, const std::string& sender,
                     const std::string& recipient, const std::string& subject, const std::string& body);

// The last line of a server reply as libcurl hands it over, without its line break: the line that
// carries the final reply code and text.
std::string ultima_linea_smtp(const char* datos, std::size_t largo);

}  // namespace sanabase
