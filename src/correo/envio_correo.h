// The run's last step: mailing the run log through the ERP's notice mail account.
#pragma once

#include <optional>

#include "firebird/conexion.h"

namespace sanabase {

// The notice account that the mail step would choose, as far as its route is concerned.
struct CuentaAvisos {
  Valor dir_correo;
  Valor proveedor;  // "N" SMTP, "G" Gmail, "M" Microsoft
  Valor servidor;
  Valor puerto;
};

// Reads it from the configuration database (profile BDConfig); nullopt when there is none.
std::optional<CuentaAvisos> cuenta_de_avisos();

// Reads the log, finds the notice account in the configuration database (profile BDConfig) and
// sends by its provider: "N" SMTP with the decrypted stored password, "G" Gmail API, "M" Microsoft
// Graph. Logs its progress and the failures it reports itself; every other failure (no log file,
// database, unknown provider, a token that cannot be had) leaves it for the run's failure report,
// after the connection has been committed and closed. Does nothing without recipients.
void send_log_email();

}  // namespace sanabase
