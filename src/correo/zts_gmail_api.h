// Sending the run log through the Gmail API with a stored OAuth 2.0 refresh token.
#pragma once

#include <string>
#include <vector>

#include "correo/http.h"
#include "correo/resultado_envio.h"

namespace sanabase {

// Sent when Gmail accepted the message. Otherwise one line: "Ocurrió un error al enviar el
// mensaje: {error}" when Gmail refused it, or the failure that kept the message from Gmail (a
// setting unset, the token grant refused, a service that does not answer), never with the
// refresh token, the client secret or the access token in it.
ResultadoEnvio send_email_google(const std::string& subject, const std::string& body,
                                 const std::string& recipient, const std::string& refresh_token);

// Google's own words for a refusal, read from the answer's body: error.message of a JSON answer,
// "error: error_description" of a token answer, else the whole body. Raw, for the caller to mask
// and quote.
std::string texto_error_google(const std::string& cuerpo);

// Readers of Google's answers, apart from the exchanges so that any text can be tried on them.
// The access token of the token endpoint's answer; otherwise a std::runtime_error that quotes the
// refusal with `secretos` masked.
std::string token_de_respuesta_google(const RespuestaHttp& respuesta,
                                      const std::vector<std::string>& secretos);

// Empty for a 2xx answer to the send; otherwise "Ocurrió un error al enviar el mensaje: {status} {error}",
// quoted with `secretos` masked.
std::string resultado_envio_google(const RespuestaHttp& respuesta, const std::vector<std::string>& secretos);

}  // namespace sanabase
