// The settings file reader and its numeric settings. A failure names a line by its number; of the
// file's text only an unknown key shaped like one (capitals, digits, "_") reaches the message, never
// a value, which may hold a secret; a value never holds a line break.
#include <cstdlib>
#include <regex>
#include <stdexcept>
#include <string>

#include "apoyo.h"
#include "util/ajustes_servicio.h"

using namespace sanabase;

// libFuzzer calls this once, before the first input. Clearing the variable of each known key keeps
// the caller's shell from supplying a setting, so what the target checks depends on the input
// alone.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const std::string& clave : claves_de_ajustes()) ::unsetenv(("SANABASE_" + clave).c_str());
  return 0;
}

// Each input replaces the file and ends in one of two ways: settings within their ranges, or a
// std::runtime_error whose text is one of the known forms. Another exception type is not caught
// and stops the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  static fuzz::ArchivoEnMemoria archivo;
  // Set once for the whole run: every input rewrites the same descriptor, so the path never
  // changes. The static `archivo` has to come first, since its path is read here.
  static const bool preparado = ::setenv("SANABASE_SETTINGS", archivo.ruta().c_str(), 1) == 0;
  EXIGIR(preparado);
  archivo.escribir(datos, largo);
  // The path stays the same between inputs, so the reload is what ties the checks below to this
  // input. It stands outside the try: an exception thrown here would end the run.
  recargar_service_settings();
  try {
    const ServiceSettings& s = service_settings();
    EXIGIR(s.mail_timeout >= 1 && s.mail_timeout <= 86400);
    EXIGIR(s.mail_retry_pause >= 0 && s.mail_retry_pause <= 86400);
    EXIGIR(s.backups_kept >= 1 && s.backups_kept <= 1000);
    EXIGIR(s.status_max_hours >= 1 && s.status_max_hours <= 100000);
    EXIGIR(!s.status_warning_hours || (*s.status_warning_hours >= 0 && *s.status_warning_hours <= 100000));
    EXIGIR(s.parallel_companies >= 1 && s.parallel_companies <= 32);
    EXIGIR(s.logs_kept_days >= 0 && s.logs_kept_days <= 36500);
    // Minutes since midnight: 23:59 gives 23 * 60 + 59 = 1439, the last value accepted. An unset
    // deadline passes too.
    EXIGIR(!s.maintenance_deadline || (*s.maintenance_deadline >= 0 && *s.maintenance_deadline < 24 * 60));
    // Only a credential keeps blanks around it.
    for (const std::string* valor :
         {&s.ca_file, &s.google_oauth_url, &s.gmail_api_url, &s.microsoft_login_url, &s.graph_api_url,
          &s.metrics_file, &s.backup_copy_dir}) {
      // The empty case goes first because front() and back() are undefined on an empty string.
      EXIGIR(valor->empty() || (std::string(" \t\r").find(valor->front()) == std::string::npos &&
                                std::string(" \t\r").find(valor->back()) == std::string::npos));
    }
    // The four credentials join the list here, and only "\n" is refused.
    for (const std::string* valor :
         {&s.blowfish_key, &s.zts_client_id, &s.zts_client_secret, &s.client_id, &s.ca_file,
          &s.google_oauth_url, &s.gmail_api_url, &s.microsoft_login_url, &s.graph_api_url, &s.metrics_file,
          &s.backup_copy_dir})
      EXIGIR(valor->find('\n') == std::string::npos);
  } catch (const std::runtime_error& e) {
    // Only these texts, which say where and never what.
    static const std::regex forma("La línea [0-9]+ del archivo de ajustes " + archivo.ruta() +
                                  " (no tiene la forma CLAVE=valor|no nombra un ajuste conocido(: "
                                  "[A-Z][A-Z0-9_]{0,63}( \\(¿quiso decir [A-Z_]+\\?\\))?)?)\\.");
    const std::string mensaje = e.what();
    // These limits repeat the ranges checked above, so a changed limit must be changed in both
    // places.
    static const std::regex numero(
        "El ajuste (MAIL_TIMEOUT debe ser un número entero de segundos entre 1 y 86400|MAIL_RETRY_PAUSE debe "
        "ser "
        "un número entero de segundos entre 0 y 86400|BACKUPS_KEPT debe ser un número entero entre 1 y "
        "1000|STATUS_MAX_HOURS debe ser un número entero entre 1 y 100000|STATUS_WARNING_HOURS debe ser un "
        "número entero entre 0 y 100000|PARALLEL_COMPANIES debe ser un "
        "número entero entre 1 y 32)\\.");
    static const std::regex otros(
        "El ajuste (LOGS_KEPT_DAYS debe ser un número entero entre 0 y 36500|(ONLINE_WAIT_SECONDS|"
        "TOOL_STALL_SECONDS) debe ser un número entero de segundos entre 1 y 86400|MAINTENANCE_DEADLINE debe "
        "ser una hora HH:MM, de 00:00 a 23:59|START_ORDER debe ser longest_first o list|"
        "BACKUP_COLLECT_GARBAGE debe ser yes o no)\\.");
    // regex_match must cover the whole message, so a rejected value appended to a known text
    // fails.
    EXIGIR(std::regex_match(mensaje, forma) || std::regex_match(mensaje, numero) ||
           std::regex_match(mensaje, otros));
  }
  return 0;
}
