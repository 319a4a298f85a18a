// The run's last step: mailing the run log through the ERP's notice mail account.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// What the mail step decides about the account, for the run and for --check alike.
enum class RutaCorreo { smtp, gmail, microsoft };
// The route of an authentication provider ("N", "G", "M", case counting). Fails with the text the
// run reports when there is none: no server row (a null provider) or an unknown provider.
RutaCorreo ruta_de_proveedor(const Valor& proveedor);
// The settings the route cannot send without, in the order it reads them.
std::vector<std::string> ajustes_de_ruta(RutaCorreo ruta);
// The text that reports the setting missing (ajuste_requerido's), or nullopt when it is set.
std::optional<std::string> falta_ajuste(const std::string& clave);
// The account's stored port as the SMTP route takes it; fails when it is no number.
std::optional<int> puerto_de_cuenta(const Valor& puerto);

// Reads the log, finds the notice account in the configuration database (profile BDConfig) and
// sends by its provider: "N" SMTP with the decrypted stored password, "G" Gmail API, "M" Microsoft
// Graph. Logs its progress and every failure of the send: a setting the route lacks, a password
// that does not decrypt, and the sender's lines (ResultadoEnvio). Other failures (no log file, the
// database, no route for the provider) leave it for the run's failure report, after the
// connection has been committed and closed. Does nothing without recipients.
void send_log_email();

}  // namespace sanabase
