// Sending the run log through Microsoft Graph with a stored OAuth 2.0 refresh token, redeemed at
// the Microsoft identity platform as a public client (no client secret).
#pragma once

#include <string>
#include <vector>

#include "correo/http.h"
#include "correo/resultado_envio.h"

namespace sanabase {

inline constexpr const char* TENANT_ID = "common";
// The sign-in authority: the MICROSOFT_LOGIN_URL setting followed by "/" and TENANT_ID.
std::string AUTHORITY();
// The published, fully qualified Graph permission, whatever Graph address the settings name.
extern const std::vector<std::string> SCOPES;

// Sent when Graph answered 202. Otherwise one line: the text of send_email_via_graph_api, or the
// failure that kept the message from Graph (CLIENT_ID unset, the token refused, a service that
// does not answer), never with the refresh token or the access token in it.
ResultadoEnvio send_email_microsoft(const std::string& subject, const std::string& body,
                                    const std::string& recipient, const std::string& refresh_token);

// The access token of one refresh-token grant at {authority}/oauth2/v2.0/token, or a
// std::runtime_error "Microsoft rechazó la renovación del token de acceso de la cuenta de correo
// ({status}): {error_description, else error, else the answer}".
std::string get_access_token(const std::string& client_id, const std::string& authority,
                             const std::string& refresh_token, const std::vector<std::string>& scopes);

// POSTs the message to {GRAPH_API_URL}/v1.0/me/sendMail; empty on 202, else
// "Ocurrió un error al enviar el mensaje: {status} {body}".
std::string send_email_via_graph_api(const std::string& access_token, const std::string& to_address,
                                     const std::string& subject, const std::string& body);

// Readers of the answers, apart from the exchanges so that any text can be tried on them.
// The access token of the identity platform's answer; otherwise the failure of get_access_token,
// quoted with `refresh_token` masked.
std::string token_de_respuesta_microsoft(const RespuestaHttp& respuesta, const std::string& refresh_token);

// The result text of send_email_via_graph_api for Graph's answer, quoted with `access_token` masked.
std::string resultado_envio_graph(const RespuestaHttp& respuesta, const std::string& access_token);

}  // namespace sanabase
