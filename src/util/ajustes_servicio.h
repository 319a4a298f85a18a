// Values the program needs and does not build in: the key of the stored mail passwords, the OAuth
// client identities, the service addresses and the mail time limit. Read from a KEY=value file and
// from SANABASE_<KEY> environment variables; no value is ever shown. Keys are trimmed, and so is
// every value but the four credentials, which may begin or end with a blank.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sanabase {

// More cycles at once than this only queue up in the server and on the disk.
inline constexpr int MAXIMO_EN_PARALELO = 32;
// LOGS_KEPT_DAYS: a hundred years.
inline constexpr int MAXIMO_DIAS_LOGS = 36500;

struct ServiceSettings {
  // Empty means "not set"; each user fails with ajuste_requerido when it needs one.
  std::string blowfish_key;
  std::string zts_client_id;
  std::string zts_client_secret;
  std::string client_id;
  // Extra certificate authorities trusted besides the system's (PEM file).
  std::string ca_file;
  std::string google_oauth_url = "https://accounts.google.com";
  std::string gmail_api_url = "https://gmail.googleapis.com";
  std::string microsoft_login_url = "https://login.microsoftonline.com";
  std::string graph_api_url = "https://graph.microsoft.com";
  // Limit in seconds for connecting and for each whole mail exchange.
  long mail_timeout = 60;
  // Seconds between SMTP attempts after a temporary refusal; greylisting usually asks for 5 minutes.
  long mail_retry_pause = 300;
  // Where the run writes its metrics for monitoring; empty: none.
  std::string metrics_file;
  // Backups kept per company, the newest under its usual name (1: only that one).
  int backups_kept = 1;
  // A folder, normally on another disk, that receives a verified copy of each new backup; empty: none.
  std::string backup_copy_dir;
  // --status: hours since a company's last successful maintenance before it counts as overdue
  // (CRITICAL), and before it is a warning; unset: one hour less than the critical, 0: none.
  int status_max_hours = 26;
  std::optional<int> status_warning_hours;
  // How many companies' cycles may run at the same time (1: one after another).
  int parallel_companies = 1;
  // Seconds the online step waits for a session that holds the one attachment of a database in
  // single-user shutdown before the company is reported out of service.
  long online_wait_seconds = 900;
  // Seconds a gbak step may go without progress (its output file does not grow, it writes nothing)
  // before it is stopped and the step fails.
  long tool_stall_seconds = 1800;
  // Days a log file of this program is kept in the run's log folder; 0: every one is kept.
  int logs_kept_days = 90;
  // MAINTENANCE_DEADLINE: the local time of day, in minutes after midnight, by which every cycle
  // should have ended; a company whose expected cycle would end later is not started. Unset: none.
  std::optional<int> maintenance_deadline;
  // START_ORDER=list: cycles side by side start in list order rather than the longest expected first.
  bool start_in_list_order = false;
  // BACKUP_COLLECT_GARBAGE=no: the backup skips garbage collection ("-g"); the original it would
  // clean is set aside and replaced by the restore a moment later.
  bool backup_collect_garbage = true;
};

// A time of day in minutes after midnight as the setting writes it: "06:00".
std::string texto_hora_del_dia(int minutos);

// Loaded on first use: the file named by SANABASE_SETTINGS (default /etc/sanabase/sanabase.conf,
// which may be absent), then SANABASE_<KEY> variables over it.
const ServiceSettings& service_settings();

// The settings file that service_settings() reads: SANABASE_SETTINGS, else the default path (a
// missing default file is no error).
std::string ruta_archivo_ajustes();

// Every key the settings file knows; each can also be given as SANABASE_{clave}.
const std::vector<std::string>& claves_de_ajustes();

// Forgets the loaded values so that the next call reads them again.
void recargar_service_settings();

// `valor` when it is set; otherwise a failure that names the setting `clave` (never a value).
const std::string& ajuste_requerido(const std::string& valor, const char* clave);

}  // namespace sanabase
