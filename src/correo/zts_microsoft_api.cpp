/*
 * Redeems the refresh token at the Microsoft identity platform and posts the message as JSON to
 * Microsoft Graph. The access token from the first exchange authorizes the second, so a refused
 * grant means Graph is never called. A failed grant travels as an exception, while a refusal by
 * Graph comes back as text; the sender folds both into one string, empty on success, and prefixes
 * it. Each answer is interpreted by a reader separate from the request that obtained it.
 */
#include "correo/zts_microsoft_api.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "correo/http.h"
#include "correo/secretos.h"
#include "ejecucion/mensajes.h"
#include "util/ajustes_servicio.h"
#include "util/utf8.h"

namespace sanabase {

const std::vector<std::string> SCOPES{"https://graph.microsoft.com/Mail.Send"};

std::string AUTHORITY() {
  return service_settings().microsoft_login_url + "/" + TENANT_ID;
}

ResultadoEnvio send_email_microsoft(const std::string& subject, const std::string& body,
                                    const std::string& recipient, const std::string& refresh_token) {
  std::string falla;
  try {
    // An unset client id throws here, before any request, and is reported through the same catch
    // as a refused token.
    const std::string& client_id = ajuste_requerido(service_settings().client_id, "CLIENT_ID");
    const std::string access_token = get_access_token(client_id, AUTHORITY(), refresh_token, SCOPES);
    // The returned text has been masked for the access token only; this pass covers the refresh
    // token too. An empty text stays the sign of success.
    falla = ocultar_secretos(send_email_via_graph_api(access_token, recipient, subject, body),
                             {access_token, refresh_token});
  } catch (const std::exception& e) {
    falla = ocultar_secretos(e.what(), {refresh_token});
  }
  if (falla.empty()) return {};
  return {{PREFIJO_ERROR + falla}};
}

std::string get_access_token(const std::string& client_id, const std::string& authority,
                             const std::string& refresh_token, const std::vector<std::string>& scopes) {
  // A public-client library always asks for these reserved scopes besides the caller's.
  std::string scope;
  for (const auto& s : scopes) scope += s + " ";
  scope += "offline_access openid profile";
  RespuestaHttp respuesta =
      http_post(authority + "/oauth2/v2.0/token",
                {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
                formulario_url({{"client_id", client_id},
                                {"grant_type", "refresh_token"},
                                {"refresh_token", refresh_token},
                                {"scope", scope}}),
                "la plataforma de identidad de Microsoft");
  return token_de_respuesta_microsoft(respuesta, refresh_token);
}

std::string send_email_via_graph_api(const std::string& access_token, const std::string& to_address,
                                     const std::string& subject, const std::string& body) {
  nlohmann::ordered_json mensaje;
  // Indexing a null JSON value turns it into an object, so these assignments create the nested
  // levels as they go.
  mensaje["message"]["subject"] = subject;
  mensaje["message"]["body"]["contentType"] = "Text";
  mensaje["message"]["body"]["content"] = body;
  nlohmann::ordered_json destinatario;
  destinatario["emailAddress"]["address"] = to_address;  // the whole recipients text, as configured
  // Graph expects a list here even for a single recipient; this one always has exactly one entry.
  mensaje["message"]["toRecipients"] = nlohmann::ordered_json::array({destinatario});
  // An invalid UTF-8 byte in the log must not stop the mail; it is replaced.
  const std::string json = mensaje.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  RespuestaHttp respuesta = http_post(
      service_settings().graph_api_url + "/v1.0/me/sendMail",
      {"Authorization: Bearer " + access_token, "Content-Type: application/json"}, json, "Microsoft Graph");
  return resultado_envio_graph(respuesta, access_token);
}

std::string token_de_respuesta_microsoft(const RespuestaHttp& respuesta, const std::string& refresh_token) {
  auto json = nlohmann::json::parse(respuesta.cuerpo, nullptr, false);
  // An HTML error page, for example, ends here, and only its status is reported, not its text.
  if (!json.is_object()) {
    throw std::runtime_error("La plataforma de identidad de Microsoft respondió " +
                             std::to_string(respuesta.status) +
                             " sin un objeto JSON al pedir el token de acceso.");
  }
  // The presence of a token string decides; the status serves only for the failure texts.
  if (json.contains("access_token") && json["access_token"].is_string()) {
    return json["access_token"].get<std::string>();
  }
  // The identity platform's own words: its description, else its error code, else the answer.
  std::string motivo = respuesta.cuerpo;
  // A description wins over the code: with both present only the description is quoted, and with
  // just "error":"invalid_grant" on a 400 the text ends in "(400): invalid_grant".
  if (json.contains("error_description") && json["error_description"].is_string()) {
    motivo = json["error_description"].get<std::string>();
  } else if (json.contains("error") && json["error"].is_string()) {
    motivo = json["error"].get<std::string>();
  }
  throw std::runtime_error(
      citar_sin_secretos("Microsoft rechazó la renovación del token de acceso de la cuenta de correo (" +
                             std::to_string(respuesta.status) + "): " + motivo,
                         {refresh_token}));
}

std::string resultado_envio_graph(const RespuestaHttp& respuesta, const std::string& access_token) {
  // Graph answers an accepted sendMail with 202, so any other status, even 200, is reported as a
  // failure. Acceptance does not mean the mail has been delivered.
  if (respuesta.status == 202) return "";
  // The answer goes into the log and the mail: clean UTF-8, no control characters, a few lines at most.
  return "Ocurrió un error al enviar el mensaje: " + std::to_string(respuesta.status) + " " +
         citar_sin_secretos(respuesta.cuerpo, {access_token});
}

}  // namespace sanabase
