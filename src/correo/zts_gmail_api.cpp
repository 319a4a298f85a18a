/*
 * Trades the stored refresh token for an access token and uses that to post one plain-text message
 * to Gmail. The token must be in hand before the message is built, and two readers that make no
 * request of their own judge the two answers. Refusals and exceptions end up in one failure text,
 * empty when the message was accepted, which becomes the single prefixed line of the result. The
 * secrets to mask travel along as a list that grows once the access token is known.
 */
#include "correo/zts_gmail_api.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "correo/base64.h"
#include "correo/http.h"
#include "correo/mime.h"
#include "correo/secretos.h"
#include "ejecucion/mensajes.h"
#include "util/ajustes_servicio.h"
#include "util/utf8.h"

namespace sanabase {

namespace {

constexpr const char* RUTA_TOKEN = "/o/oauth2/token";
constexpr const char* USER_AGENT = "user_agent";

// Both settings are asked for before the request, so an unset one ends the grant without
// contacting Google.
std::string obtener_token_google(const std::string& refresh_token, const std::vector<std::string>& secretos) {
  const ServiceSettings& ajustes = service_settings();
  const std::string& client_id = ajuste_requerido(ajustes.zts_client_id, "ZTS_CLIENT_ID");
  const std::string& client_secret = ajuste_requerido(ajustes.zts_client_secret, "ZTS_CLIENT_SECRET");
  RespuestaHttp respuesta = http_post(ajustes.google_oauth_url + RUTA_TOKEN,
                                      {"Content-Type: application/x-www-form-urlencoded",
                                       std::string("User-Agent: ") + USER_AGENT, "Accept: application/json"},
                                      formulario_url({{"grant_type", "refresh_token"},
                                                      {"client_id", client_id},
                                                      {"client_secret", client_secret},
                                                      {"refresh_token", refresh_token}}),
                                      "el servicio de tokens de Google");
  return token_de_respuesta_google(respuesta, secretos);
}

}  // namespace

std::string texto_error_google(const std::string& cuerpo) {
  // With exceptions off, a body that is not JSON parses to a discarded value; it is no object, so
  // the whole body is returned.
  auto json = nlohmann::json::parse(cuerpo, nullptr, false);
  if (json.is_object() && json.contains("error")) {
    const auto& error = json["error"];
    if (error.is_object() && error.contains("message") && error["message"].is_string()) {
      return error["message"].get<std::string>();
    }
    // {"error":"invalid_grant","error_description":"Bad Request"} gives "invalid_grant: Bad
    // Request"; without a description the code stands alone.
    if (error.is_string()) {
      std::string texto = error.get<std::string>();
      if (json.contains("error_description") && json["error_description"].is_string()) {
        texto += ": " + json["error_description"].get<std::string>();
      }
      return texto;
    }
  }
  return cuerpo;
}

ResultadoEnvio send_email_google(const std::string& subject, const std::string& body,
                                 const std::string& recipient, const std::string& refresh_token) {
  const ServiceSettings& ajustes = service_settings();
  // Declared outside the try so that the catch can mask with whatever has been collected by then.
  std::vector<std::string> secretos{refresh_token, ajustes.zts_client_secret};
  std::string falla;
  try {
    const std::string access_token = obtener_token_google(refresh_token, secretos);
    // Added before the token is first used, so that a failure of the send is masked for it too.
    secretos.push_back(access_token);

    const std::string mensaje = mensaje_texto_plano(body, {{"to", recipient}, {"subject", subject}});
    // Gmail takes the whole message, headers included, as base64url in "raw". That text is ASCII,
    // so an invalid UTF-8 byte in the log cannot make dump() throw.
    nlohmann::ordered_json peticion{{"raw", base64_url_codificar(mensaje)}};
    RespuestaHttp respuesta = http_post(ajustes.gmail_api_url + "/gmail/v1/users/me/messages/send",
                                        {"Authorization: Bearer " + access_token,
                                         "Content-Type: application/json", "Accept: application/json"},
                                        peticion.dump(), "el servicio de Gmail");
    falla = resultado_envio_google(respuesta, secretos);
  } catch (const std::exception& e) {
    falla = ocultar_secretos(e.what(), secretos);
  }
  if (falla.empty()) return {};
  return {{PREFIJO_ERROR + falla}};
}

std::string token_de_respuesta_google(const RespuestaHttp& respuesta,
                                      const std::vector<std::string>& secretos) {
  auto json = nlohmann::json::parse(respuesta.cuerpo, nullptr, false);
  // A 200 without a non-empty string token counts as a refusal as well, and its text then shows
  // "(200)".
  if (respuesta.status == 200 && json.is_object() && json.contains("access_token") &&
      json["access_token"].is_string() && !json["access_token"].get<std::string>().empty()) {
    return json["access_token"].get<std::string>();
  }
  throw std::runtime_error(
      citar_sin_secretos("Google rechazó la renovación del token de acceso de la cuenta de correo (" +
                             std::to_string(respuesta.status) + "): " + texto_error_google(respuesta.cuerpo),
                         secretos));
}

std::string resultado_envio_google(const RespuestaHttp& respuesta, const std::vector<std::string>& secretos) {
  if (respuesta.status >= 200 && respuesta.status < 300) return "";
  // A 403 whose error.message is "Denied" ends as "Ocurrió un error al enviar el mensaje: 403
  // Denied".
  return citar_sin_secretos("Ocurrió un error al enviar el mensaje: " + std::to_string(respuesta.status) +
                                " " + texto_error_google(respuesta.cuerpo),
                            secretos);
}

}  // namespace sanabase
