// What every mail sender (SMTP, Gmail API, Microsoft Graph) tells the mail step: the failures of
// its send, one log line each. Senders log nothing and let no failure of the send leave them;
// the mail step logs the lines in one place.
#pragma once

#include <string>
#include <vector>

namespace sanabase {

struct ResultadoEnvio {
  // Each line as the log shows it, beginning with PREFIJO_ERROR, in the order they happened.
  std::vector<std::string> fallas;
  // Every recipient took the message.
  bool enviado() const { return fallas.empty(); }
};

}  // namespace sanabase
