#include "util/ajustes_servicio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "util/archivos.h"
#include "util/texto.h"

namespace sanabase {

namespace {

constexpr const char* RUTA_POR_OMISION = "/etc/sanabase/sanabase.conf";

// An empty optional means that nothing is loaded yet, which sets it apart from a loaded record
// whose settings are blank.
std::optional<ServiceSettings>& cargados() {
  static std::optional<ServiceSettings> valores;
  return valores;
}

// Blanks around a key or on an empty line; a stray CR counts as one.
constexpr const char* BLANCOS = " \t\r";

// Digits only, `minimo` to 86400: a typo must not turn into "no limit".
long leer_segundos(const std::string& valor, const char* clave, long minimo) {
  const std::string motivo = std::string("El ajuste ") + clave +
                             " debe ser un número entero de segundos entre " + std::to_string(minimo) +
                             " y 86400.";
  // The length is checked before the conversion, so a long run of digits gets this message and not
  // an overflow from std::stol. "90s" and "-1" fail the digit test, and "086400" is refused for
  // its six characters although its value is in range.
  if (valor.empty() || valor.size() > 5 || valor.find_first_not_of("0123456789") != std::string::npos) {
    throw std::runtime_error(motivo);
  }
  long segundos = std::stol(valor);
  if (segundos < minimo || segundos > 86400) throw std::runtime_error(motivo);
  return segundos;
}

// A whole number from `minimo` to `maximo`, digits only: a typo must not pass for a value.
int leer_entero(const std::string& valor, const char* clave, int minimo, int maximo) {
  const std::string motivo = std::string("El ajuste ") + clave + " debe ser un número entero entre " +
                             std::to_string(minimo) + " y " + std::to_string(maximo) + ".";
  const std::optional<int> n = entero_entre(valor, minimo, maximo);
  if (!n) throw std::runtime_error(motivo);
  return *n;
}

// The credentials are taken as written: one may begin or end with a blank.
bool es_credencial(const std::string& clave) {
  return clave == "BLOWFISH_KEY" || clave == "ZTS_CLIENT_ID" || clave == "ZTS_CLIENT_SECRET" ||
         clave == "CLIENT_ID";
}

// "HH:MM" (or "H:MM"), 00:00 to 23:59, as minutes after midnight.
int leer_hora_del_dia(const std::string& valor, const char* clave) {
  const std::string motivo =
      std::string("El ajuste ") + clave + " debe ser una hora HH:MM, de 00:00 a 23:59.";
  const auto dos_puntos = valor.find(':');
  if (dos_puntos == std::string::npos || dos_puntos < 1 || dos_puntos > 2 || valor.size() != dos_puntos + 3 ||
      valor.find_first_not_of("0123456789", 0) != dos_puntos ||
      valor.find_first_not_of("0123456789", dos_puntos + 1) != std::string::npos) {
    throw std::runtime_error(motivo);
  }
  const int horas = std::stoi(valor.substr(0, dos_puntos));
  const int minutos = std::stoi(valor.substr(dos_puntos + 1));
  if (horas > 23 || minutos > 59) throw std::runtime_error(motivo);
  return horas * 60 + minutos;
}

// Puts one KEY=value into the record; false for an unknown key, so that a misspelt key shows.
// Blanks around any other value are dropped: no number, path or address begins or ends with one.
bool asignar(ServiceSettings& s, const std::string& clave, const std::string& escrito) {
  const std::string valor = es_credencial(clave) ? escrito : recortar(escrito, BLANCOS);
  if (clave == "BLOWFISH_KEY") {
    s.blowfish_key = valor;
  } else if (clave == "ZTS_CLIENT_ID") {
    s.zts_client_id = valor;
  } else if (clave == "ZTS_CLIENT_SECRET") {
    s.zts_client_secret = valor;
  } else if (clave == "CLIENT_ID") {
    s.client_id = valor;
  } else if (clave == "CA_FILE") {
    s.ca_file = valor;
  } else if (clave == "GOOGLE_OAUTH_URL") {
    if (!valor.empty()) s.google_oauth_url = valor;
  } else if (clave == "GMAIL_API_URL") {
    if (!valor.empty()) s.gmail_api_url = valor;
  } else if (clave == "MICROSOFT_LOGIN_URL") {
    if (!valor.empty()) s.microsoft_login_url = valor;
  } else if (clave == "GRAPH_API_URL") {
    if (!valor.empty()) s.graph_api_url = valor;
  } else if (clave == "METRICS_FILE") {
    s.metrics_file = valor;
  } else if (clave == "BACKUPS_KEPT") {
    if (!valor.empty()) s.backups_kept = leer_entero(valor, "BACKUPS_KEPT", 1, 1000);
  } else if (clave == "BACKUP_COPY_DIR") {
    s.backup_copy_dir = valor;
  } else if (clave == "STATUS_MAX_HOURS") {
    if (!valor.empty()) s.status_max_hours = leer_entero(valor, "STATUS_MAX_HOURS", 1, 100000);
  } else if (clave == "STATUS_WARNING_HOURS") {
    s.status_warning_hours.reset();
    if (!valor.empty()) s.status_warning_hours = leer_entero(valor, "STATUS_WARNING_HOURS", 0, 100000);
  } else if (clave == "PARALLEL_COMPANIES") {
    if (!valor.empty())
      s.parallel_companies = leer_entero(valor, "PARALLEL_COMPANIES", 1, MAXIMO_EN_PARALELO);
  } else if (clave == "ONLINE_WAIT_SECONDS") {
    if (!valor.empty()) s.online_wait_seconds = leer_segundos(valor, "ONLINE_WAIT_SECONDS", 1);
  } else if (clave == "TOOL_STALL_SECONDS") {
    if (!valor.empty()) s.tool_stall_seconds = leer_segundos(valor, "TOOL_STALL_SECONDS", 1);
  } else if (clave == "MAINTENANCE_DEADLINE") {
    s.maintenance_deadline.reset();
    if (!valor.empty()) s.maintenance_deadline = leer_hora_del_dia(valor, "MAINTENANCE_DEADLINE");
  } else if (clave == "START_ORDER") {
    if (valor != "" && valor != "list" && valor != "longest_first")
      throw std::runtime_error("El ajuste START_ORDER debe ser longest_first o list.");
    s.start_in_list_order = valor == "list";
  } else if (clave == "BACKUP_COLLECT_GARBAGE") {
    if (valor != "" && valor != "yes" && valor != "no")
      throw std::runtime_error("El ajuste BACKUP_COLLECT_GARBAGE debe ser yes o no.");
    s.backup_collect_garbage = valor != "no";
  } else if (clave == "MAIL_TIMEOUT") {
    if (!valor.empty()) s.mail_timeout = leer_segundos(valor, "MAIL_TIMEOUT", 1);
  } else if (clave == "MAIL_RETRY_PAUSE") {
    if (!valor.empty()) s.mail_retry_pause = leer_segundos(valor, "MAIL_RETRY_PAUSE", 0);
  } else if (clave == "LOGS_KEPT_DAYS") {
    if (!valor.empty()) s.logs_kept_days = leer_entero(valor, "LOGS_KEPT_DAYS", 0, MAXIMO_DIAS_LOGS);
  } else {
    return false;
  }
  return true;
}

const std::vector<std::string> CLAVES = {"BLOWFISH_KEY",
                                         "ZTS_CLIENT_ID",
                                         "ZTS_CLIENT_SECRET",
                                         "CLIENT_ID",
                                         "CA_FILE",
                                         "GOOGLE_OAUTH_URL",
                                         "GMAIL_API_URL",
                                         "MICROSOFT_LOGIN_URL",
                                         "GRAPH_API_URL",
                                         "MAIL_TIMEOUT",
                                         "MAIL_RETRY_PAUSE",
                                         "METRICS_FILE",
                                         "BACKUPS_KEPT",
                                         "BACKUP_COPY_DIR",
                                         "STATUS_MAX_HOURS",
                                         "STATUS_WARNING_HOURS",
                                         "PARALLEL_COMPANIES",
                                         "ONLINE_WAIT_SECONDS",
                                         "TOOL_STALL_SECONDS",
                                         "LOGS_KEPT_DAYS",
                                         "MAINTENANCE_DEADLINE",
                                         "START_ORDER",
                                         "BACKUP_COLLECT_GARBAGE"};

// Edits (insertions, deletions, changes) from one text to the other, letter case aside.
std::size_t distancia(const std::string& a, const std::string& b) {
  std::vector<std::size_t> fila(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) fila[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = fila[0];
    fila[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t arriba = fila[j];
      const bool igual = std::toupper(static_cast<unsigned char>(a[i - 1])) ==
                         std::toupper(static_cast<unsigned char>(b[j - 1]));
      fila[j] = std::min({fila[j] + 1, fila[j - 1] + 1, diagonal + (igual ? 0 : 1)});
      diagonal = arriba;
    }
  }
  return fila[b.size()];
}

// Why an unknown key is refused. The key is shown only when it looks like one (capitals, digits,
// "_") and has a value: a line of a secret that holds an "=" must not reach a terminal or a journal,
// and the last line of a base64 secret wrapped in two ("QUJDREVG==") may be all capitals before the
// "=" padding that ends it.
std::string motivo_clave_desconocida(const std::string& clave, const std::string& valor) {
  const std::string visible = recortar(valor, BLANCOS);
  const bool parece_clave =
      !clave.empty() && clave.size() <= 64 && std::isupper(static_cast<unsigned char>(clave[0])) &&
      clave.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos &&
      !visible.empty() && visible[0] != '=';
  if (!parece_clave) return " no nombra un ajuste conocido.";
  std::string cercana;
  std::size_t mejor = 0;
  for (const std::string& conocida : claves_de_ajustes()) {
    const std::size_t d = distancia(clave, conocida);
    if (cercana.empty() || d < mejor) {
      cercana = conocida;
      mejor = d;
    }
  }
  // A third of the key's letters, at least two: a slip, not another word.
  const std::string texto = " no nombra un ajuste conocido: " + clave;
  if (mejor > std::max<std::size_t>(2, clave.size() / 3)) return texto + ".";
  return texto + " (¿quiso decir " + cercana + "?).";
}

void leer_archivo_ajustes(ServiceSettings& s, const std::string& ruta) {
  // SANABASE_SETTINGS=/dev/null: no file, only the environment's values (a monitoring account that
  // must not read the secrets). Any other device is refused by the read.
  if (es_dispositivo_nulo(ruta)) return;
  const std::string origen = "del archivo de ajustes " + ruta;
  int numero = 0;
  // Only LF ends a line; one CR that ends a line (Windows' CR LF) is dropped, any other is text.
  for (std::string linea : partir(leer_archivo_de_ajustes(ruta, "el archivo de ajustes"), '\n')) {
    ++numero;
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    const std::string visible = recortar(linea, BLANCOS);
    if (visible.empty() || visible[0] == '#') continue;
    auto igual = linea.find('=');
    if (igual == std::string::npos) {
      // The line may hold a secret, so only its number is shown.
      throw std::runtime_error("La línea " + std::to_string(numero) + " " + origen +
                               " no tiene la forma CLAVE=valor.");
    }
    // Blanks around the key never count ("BACKUPS_KEPT = 3"); asignar decides about the value's.
    const std::string clave = recortar(linea.substr(0, igual), BLANCOS);
    const std::string valor = linea.substr(igual + 1);
    if (!asignar(s, clave, valor)) {
      throw std::runtime_error("La línea " + std::to_string(numero) + " " + origen +
                               motivo_clave_desconocida(clave, valor));
    }
  }
}

bool ruta_por_entorno() {
  const char* ruta = std::getenv("SANABASE_SETTINGS");
  return ruta != nullptr && *ruta != '\0';
}

ServiceSettings cargar() {
  ServiceSettings s;
  if (ruta_por_entorno() || existe(RUTA_POR_OMISION)) leer_archivo_ajustes(s, ruta_archivo_ajustes());
  for (const std::string& clave : CLAVES) {
    const std::string variable = "SANABASE_" + clave;
    if (const char* valor = std::getenv(variable.c_str())) {
      asignar(s, clave, valor);
    }
  }
  return s;
}

}  // namespace

std::string texto_hora_del_dia(int minutos) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutos / 60 % 24, minutos % 60);
  return buf;
}

const std::vector<std::string>& claves_de_ajustes() {
  return CLAVES;
}

std::string ruta_archivo_ajustes() {
  return ruta_por_entorno() ? std::getenv("SANABASE_SETTINGS") : RUTA_POR_OMISION;
}

const ServiceSettings& service_settings() {
  auto& valores = cargados();
  // If cargar throws, nothing is stored and the next call tries again.
  if (!valores) valores = cargar();
  return *valores;
}

void recargar_service_settings() {
  cargados().reset();
}

// Hands back the reference it was given, so `valor` must outlive the use of the result; a
// temporary would not.
const std::string& ajuste_requerido(const std::string& valor, const char* clave) {
  if (valor.empty()) {
    throw std::runtime_error(std::string("Falta el ajuste ") + clave +
                             " (archivo de ajustes de sanabase o variable de entorno SANABASE_" + clave +
                             ").");
  }
  return valor;
}

}  // namespace sanabase
