// The run's last step: mailing the run log through the ERP's notice mail account.
#pragma once

namespace sanabase {

// Reads the log, finds the notice account in the configuration database (profile BDConfig) and
// sends by its provider: "N" SMTP with the decrypted stored password, "G" Gmail API, "M" Microsoft
// Graph. Logs its progress and the failures it reports itself; every other failure (no log file,
// database, unknown provider, a token that cannot be had) leaves it for the run's failure report,
// after the connection has been committed and closed. Does nothing without recipients.
void send_log_email();

}  // namespace sanabase
