/*
 * Mails the run's log to the configured recipients, using an account read from the configuration
 * database. The account's provider letter selects SMTP, Gmail or Microsoft, and the settings that
 * route needs are checked before its sender is called. Missing settings, password decryption
 * errors and the senders' reported failures travel back as a result and are logged in one place.
 * An unusable provider or port raises an exception instead, which passes through the connection
 * wrapper and out to the caller. The connection stays open while the mail is sent.
 */
#include "correo/envio_correo.h"

#include <optional>
#include <stdexcept>
#include <string>

#include "correo/encrypt_zts.h"
#include "correo/smtp.h"
#include "correo/zts_gmail_api.h"
#include "correo/zts_microsoft_api.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "firebird/conexion.h"
#include "util/ajustes_servicio.h"

namespace sanabase {

namespace {

// One row of SQL_CUENTA, with the fields in column order because leer_cuenta fills them by
// position. Change both together.
struct CuentaCorreo {
  Valor dir_correo;
  Valor password;
  Valor refresh_token;
  Valor proveedor_autenticacion;
  Valor servidor;
  Valor puerto;
};

// Ends in a space because a WHERE clause is appended directly. The LEFT JOIN keeps accounts
// without a mail server; their three server columns come back null.
constexpr const char* SQL_CUENTA =
    "SELECT A.DIR_CORREO, A.PASSWORD, A.REFRESH_TOKEN, B.PROVEEDOR_AUTENTICACION, B.SERVIDOR, B.PUERTO "
    "FROM CUENTAS_CORREO A "
    "LEFT JOIN SERVIDORES_CORREO B ON A.SERVIDOR_CORREO_ID = B.SERVIDOR_CORREO_ID ";
constexpr const char* CONDICION_GENERAL = "WHERE A.TIPO = 'A' AND A.EMPRESA_ID IS NULL";
constexpr const char* CONDICION_EMPRESA = "WHERE A.TIPO = 'E'";

// Runs the statement on a new cursor; every row overwrites the account, so the last one wins.
bool leer_cuenta(Conexion& conexion, const char* condicion, CuentaCorreo& cuenta) {
  Cursor cursor = conexion.cursor();
  cursor.ejecutar(std::string(SQL_CUENTA) + condicion);
  bool leida = false;
  while (auto fila = cursor.siguiente()) {
    if (fila->size() != 6)
      throw std::runtime_error("La consulta de la cuenta de correo no devolvió 6 columnas.");
    cuenta = {(*fila)[0], (*fila)[1], (*fila)[2], (*fila)[3], (*fila)[4], (*fila)[5]};
    leida = true;
  }
  return leida;
}

// The settings the routes read, by name.
struct AjusteDeRuta {
  const char* clave;
  std::string ServiceSettings::*campo;
};
// Every name that ajustes_de_ruta returns needs an entry here, or falta_ajuste throws a
// std::logic_error. The member pointers let the value be read from the service settings at the
// time of the check.
const AjusteDeRuta AJUSTES_DE_RUTAS[] = {{"BLOWFISH_KEY", &ServiceSettings::blowfish_key},
                                         {"ZTS_CLIENT_ID", &ServiceSettings::zts_client_id},
                                         {"ZTS_CLIENT_SECRET", &ServiceSettings::zts_client_secret},
                                         {"CLIENT_ID", &ServiceSettings::client_id}};

ResultadoEnvio enviar_por_ruta(RutaCorreo ruta, const CuentaCorreo& cuenta, const std::string& body) {
  const std::string& destinatarios = estado().destinatarios;
  ResultadoEnvio sin_ajustes;
  // The loop does not stop at the first gap: a Gmail account lacking both its id and its secret
  // yields two failures.
  for (const std::string& clave : ajustes_de_ruta(ruta)) {
    if (auto falta = falta_ajuste(clave)) {
      // SMTP's one setting is the key of the stored passwords: without it the password cannot be
      // decrypted, and the line says so as it always has.
      sin_ajustes.fallas.push_back(ruta == RutaCorreo::smtp ? mensaje_error_decrypt_pass(*falta)
                                                            : PREFIJO_ERROR + *falta);
    }
  }
  if (!sin_ajustes.enviado()) return sin_ajustes;

  switch (ruta) {
    case RutaCorreo::smtp: {
      std::string password_decrypted;
      try {
        password_decrypted = blowfish_decrypt(cuenta.password);
      } catch (const std::runtime_error& e) {
        // Returned as a failure, not rethrown, so that elegir_y_enviar logs it like any other
        // failed send.
        return {{mensaje_error_decrypt_pass(e.what())}};
      }
      const std::string dir_correo = cuenta.dir_correo.value_or("");
      return send_email_smtp(cuenta.servidor, puerto_de_cuenta(cuenta.puerto), dir_correo, password_decrypted,
                             dir_correo, destinatarios, SUBJECT, body);
    }
    case RutaCorreo::gmail:
      return send_email_google(SUBJECT, body, destinatarios, cuenta.refresh_token.value_or(""));
    case RutaCorreo::microsoft:
      return send_email_microsoft(SUBJECT, body, destinatarios, cuenta.refresh_token.value_or(""));
  }
  throw std::logic_error("ruta de correo sin remitente");
}

// Everything that happens while the connection is open; true when the mail went out.
bool elegir_y_enviar(Conexion& conexion, const std::string& body) {
  CuentaCorreo cuenta;
  // Company accounts are queried only when there is no general one, since || stops at the first
  // success.
  if (!leer_cuenta(conexion, CONDICION_GENERAL, cuenta) &&
      !leer_cuenta(conexion, CONDICION_EMPRESA, cuenta)) {
    log(mensaje_no_cuentas_correo(), 1, true);
    return false;
  }
  const ResultadoEnvio resultado =
      enviar_por_ruta(ruta_de_proveedor(cuenta.proveedor_autenticacion), cuenta, body);
  // The one place where the failures of a send reach the log.
  for (const std::string& falla : resultado.fallas) log(falla, 1, true);
  return resultado.enviado();
}

// Runs `trabajo` on a new connection to the configuration database. The read-only transaction is
// committed and the attachment closed on every path; a failure of `trabajo` is the one raised.
template <class Trabajo>
auto con_bd_config(Trabajo trabajo) {
  // Outside the try: when connecting fails there is no connection to close.
  Conexion conexion = conectar("BDConfig");
  try {
    auto resultado = trabajo(conexion);
    conexion.commit_y_cerrar();
    return resultado;
  } catch (...) {
    // Also reached when the commit above fails, hence the check that the connection is still open.
    // An error while closing here is swallowed so that the original one is rethrown.
    if (conexion.abierta()) {
      try {
        conexion.commit_y_cerrar();
      } catch (const std::exception&) {
      }
    }
    throw;
  }
}

}  // namespace

// The match is exact, so "n" or "N " counts as unknown. A null provider equals none of the letters
// and falls through to its own message.
RutaCorreo ruta_de_proveedor(const Valor& proveedor) {
  if (proveedor == "N") return RutaCorreo::smtp;
  if (proveedor == "G") return RutaCorreo::gmail;
  if (proveedor == "M") return RutaCorreo::microsoft;
  if (!proveedor) {
    throw std::runtime_error(
        "La cuenta de correo de avisos no tiene proveedor de autenticación (no tiene servidor de correo "
        "asignado). "
        "No se enviará el correo.");
  }
  throw std::runtime_error(
      "La cuenta de correo de avisos tiene un proveedor de autenticación desconocido: \"" + *proveedor +
      "\". No se enviará el correo.");
}

std::vector<std::string> ajustes_de_ruta(RutaCorreo ruta) {
  switch (ruta) {
    case RutaCorreo::smtp:
      return {"BLOWFISH_KEY"};
    case RutaCorreo::gmail:
      return {"ZTS_CLIENT_ID", "ZTS_CLIENT_SECRET"};
    case RutaCorreo::microsoft:
      return {"CLIENT_ID"};
  }
  return {};
}

// Turns the exception of ajuste_requerido into a value: the failure's text when the setting is
// unusable, nullopt when it is fine. This lets the caller collect several.
std::optional<std::string> falta_ajuste(const std::string& clave) {
  for (const AjusteDeRuta& ajuste : AJUSTES_DE_RUTAS) {
    if (clave != ajuste.clave) continue;
    try {
      ajuste_requerido(service_settings().*ajuste.campo, ajuste.clave);
    } catch (const std::runtime_error& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }
  throw std::logic_error("ajuste de ruta de correo desconocido: " + clave);
}

std::optional<int> puerto_de_cuenta(const Valor& puerto) {
  if (!puerto) return std::nullopt;
  try {
    std::size_t usados = 0;
    int numero = std::stoi(*puerto, &usados);
    // stoi stops at the first non-digit, so the whole text must have been used: "25x" uses 2 of 3
    // characters and is rejected. Text without digits or too large for an int makes stoi throw,
    // and ends in the same error below.
    if (usados == puerto->size()) return numero;
  } catch (const std::exception&) {
  }
  throw std::runtime_error("El puerto del servidor de correo de la cuenta de avisos no es un número: " +
                           *puerto);
}

// Picks the account by the same rule as a real send, general before company, but leaves the
// password and refresh token out of what it returns.
std::optional<CuentaAvisos> cuenta_de_avisos() {
  CuentaCorreo cuenta;
  const bool hay = con_bd_config([&cuenta](Conexion& conexion) {
    return leer_cuenta(conexion, CONDICION_GENERAL, cuenta) ||
           leer_cuenta(conexion, CONDICION_EMPRESA, cuenta);
  });
  if (!hay) return std::nullopt;
  return CuentaAvisos{cuenta.dir_correo, cuenta.proveedor_autenticacion, cuenta.servidor, cuenta.puerto};
}

void send_log_email() {
  // With no recipients nothing is attempted, and the sent flag keeps its previous value.
  if (estado().destinatarios.empty()) return;
  // Monitoring sees a report that did not go out, whatever stopped it.
  metricas().correo_enviado = false;
  // Taken before the next line is logged, so the mailed text does not include that line.
  const std::string body = read_log_file();
  log(mensaje_enviando_correo(), 0, false);

  const bool enviado = con_bd_config([&body](Conexion& conexion) { return elegir_y_enviar(conexion, body); });
  // A false result needs no message here, because elegir_y_enviar has already logged why.
  if (enviado) {
    log(mensaje_correo_enviado(), 0, true);
    metricas().correo_enviado = true;
  }
}

}  // namespace sanabase
