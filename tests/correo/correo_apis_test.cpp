// The Gmail API and Microsoft Graph senders against an HTTPS fake of the four endpoints.
#include <gtest/gtest.h>

#include <chrono>

#include "ajustes_prueba.h"
#include "correo/zts_gmail_api.h"
#include "correo/zts_microsoft_api.h"
#include "correo_fakes.h"
#include "ejecucion/mensajes.h"
#include "suite_pura.h"
#include "test_util.h"
#include "util/utf8.h"

using namespace sanabase;
using nlohmann::json;

namespace {

const std::string CLIENT_ID_GOOGLE =
    "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
const std::string SECRETO_GOOGLE = "AbCdEfGhIjKlMnOpQrStUvWx";
const std::string CLIENT_ID_MS = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string REFRESH = "1//0refresh-token-de-la-cuenta";
const std::string ACCESS = "ya29.token-de-acceso-de-prueba";  // what the fake hands out
// The "ó" makes this body non-ASCII, which is why the Gmail test that sends it expects utf-8 and
// base64, while the ASCII body of another test expects us-ascii and 7bit.
const std::string CUERPO = "Optimización de ACME:\n  Diagnosticando base de datos ACME... ok\n";
// Handed to the senders as one string; the tests expect it to arrive unsplit, semicolon included,
// as a single "to" header or a single Graph address.
const std::string DESTINOS = "uno@example.com;dos@example.com";

// Each test scripts the fake with arrancar(), calls a real sender, and then checks two things: the
// failure line through falla_de() and the requests the fake logged through peticiones(). A path
// left out of the script gets the fake's default answer, so a test scripts just the step it wants
// to alter.
class ApisCorreo : public testing::Test {
 protected:
  // Starts the fake with the given answers ({path: {status, body}}) and points every address at it.
  void arrancar(const json& guion = json::object(),
                std::vector<std::pair<std::string, std::string>> extra = {},
                const std::string& host = "localhost") {
    // The previous ones go first: their destructors clear the environment and kill the fake.
    ajustes.reset();
    fake.reset();
    // Several tests call arrancar() once per case and then count requests. A log left from the
    // previous case would add its lines to that count.
    std::remove(registro().c_str());
    escribir_archivo(dir.ruta() + "/guion.json", guion.dump());
    fake = std::make_unique<ProcesoFake>(
        "https_fake.py",
        std::vector<std::string>{"--dir", dir.ruta(), "--out", registro(), "--script",
                                 dir.ruta() + "/guion.json", "--host",
                                 host == "localhost" ? "127.0.0.1" : host},
        dir.ruta());
    const std::string base = "https://" + host + ":" + std::to_string(fake->puerto());
    // The four services share one base address, so the tests tell them apart by request path
    // alone.
    std::vector<std::pair<std::string, std::string>> valores{
        {"ZTS_CLIENT_ID", CLIENT_ID_GOOGLE}, {"ZTS_CLIENT_SECRET", SECRETO_GOOGLE},
        {"CLIENT_ID", CLIENT_ID_MS},         {"CA_FILE", ruta_ca(dir.ruta())},
        {"GOOGLE_OAUTH_URL", base},          {"GMAIL_API_URL", base},
        {"MICROSOFT_LOGIN_URL", base},       {"GRAPH_API_URL", base}};
    valores.insert(valores.end(), extra.begin(), extra.end());
    // Comes after the fake has started because the addresses in `valores` carry the port it
    // reported.
    ajustes = std::make_unique<AjustesPrueba>(dir.ruta(), valores);
  }

  std::string registro() const { return dir.ruta() + "/peticiones.jsonl"; }
  std::vector<json> peticiones() const { return leer_jsonl(registro()); }

  // The name must match in case too, and the first match wins. A missing header yields a marker
  // text, so the caller's comparison fails with a readable value instead of throwing.
  static std::string cabecera(const json& peticion, const std::string& nombre) {
    for (const auto& h : peticion["headers"]) {
      if (h[0] == nombre) return h[1];
    }
    return "(ausente)";
  }

  // Turns the logged list of pairs into an object, so that comparing it with an expected form
  // ignores field order but still fails on a missing or extra field. If a field were repeated, its
  // last value would stay.
  static json formulario(const json& peticion) {
    json campos = json::object();
    for (const auto& par : peticion["form"]) campos[par[0].get<std::string>()] = par[1];
    return campos;
  }

  // The sender's one failure line without its PREFIJO_ERROR, "" when the message went out; checked
  // to hold none of the secrets.
  static std::string falla_de(const ResultadoEnvio& resultado) {
    if (resultado.enviado()) return "";
    EXPECT_EQ(resultado.fallas.size(), 1u);
    const std::string& linea = resultado.fallas.front();
    // The whole line is searched, prefix included, so each test that goes through here also checks
    // for leaked tokens on its failure path.
    for (const auto& s : {REFRESH, ACCESS, SECRETO_GOOGLE})
      EXPECT_EQ(linea.find(s), std::string::npos) << linea;
    EXPECT_EQ(linea.rfind(PREFIJO_ERROR, 0), 0u) << linea;
    return linea.substr(std::string(PREFIJO_ERROR).size());
  }

  // Members are destroyed in reverse order: the settings first, then the fake, and last the folder
  // that holds the script and the request log.
  CarpetaTemporal dir;
  std::unique_ptr<ProcesoFake> fake;
  std::unique_ptr<AjustesPrueba> ajustes;
};

SUITE_PURA(ApisCorreo);

TEST_F(ApisCorreo, GmailRedeemsTheRefreshTokenThenSendsTheRawMessage) {
  arrancar();
  EXPECT_EQ(falla_de(send_email_google(SUBJECT, CUERPO, DESTINOS, REFRESH)), "");
  auto lista = peticiones();
  // Fatal on purpose: the indexing below would be out of range with fewer requests. The order
  // matters as well, since the token has to be redeemed before the send can carry it.
  ASSERT_EQ(lista.size(), 2u);

  const json& token = lista[0];
  EXPECT_EQ(token["path"], "/o/oauth2/token");
  EXPECT_EQ(cabecera(token, "User-Agent"), "user_agent");
  EXPECT_EQ(formulario(token), (json{{"grant_type", "refresh_token"},
                                     {"client_id", CLIENT_ID_GOOGLE},
                                     {"client_secret", SECRETO_GOOGLE},
                                     {"refresh_token", REFRESH}}));

  const json& envio = lista[1];
  EXPECT_EQ(envio["path"], "/gmail/v1/users/me/messages/send");
  EXPECT_EQ(cabecera(envio, "Authorization"), "Bearer " + ACCESS);
  EXPECT_EQ(json::parse(envio["body"].get<std::string>()).size(), 1u);  // only "raw"
  // The fake adds this decoded view of "raw" to its log, so the assertions below read the MIME
  // message itself and not its Base64.
  const json& m = envio["raw_decoded"];
  EXPECT_TRUE(m["valido"]) << envio["body"];  // padded URL-safe Base64, one line
  ASSERT_EQ(m["headers"].size(), 5u);
  EXPECT_EQ(m["headers"][0], json::parse(R"(["Content-Type", "text/plain; charset=\"utf-8\""])"));
  EXPECT_EQ(m["headers"][1], json::parse(R"(["MIME-Version", "1.0"])"));
  EXPECT_EQ(m["headers"][2], json::parse(R"(["Content-Transfer-Encoding", "base64"])"));
  EXPECT_EQ(m["headers"][3], json::parse(R"(["to", "uno@example.com;dos@example.com"])"));
  // Just the name is compared here; the text is checked on the next line through the fake's
  // separate "subject" field.
  EXPECT_EQ(m["headers"][4][0], "subject");
  EXPECT_EQ(m["subject"], SUBJECT);
  EXPECT_EQ(m["body"], CUERPO);
}

TEST_F(ApisCorreo, GmailAsciiBodyIsSevenBit) {
  arrancar();
  EXPECT_EQ(falla_de(send_email_google("Prueba", "solo ascii\n", "uno@example.com", REFRESH)), "");
  const json m = peticiones().at(1)["raw_decoded"];
  EXPECT_EQ(m["charset"], "us-ascii");
  EXPECT_EQ(m["headers"][2][1], "7bit");
  EXPECT_EQ(m["headers"][4][1], "Prueba");
  // Cuts from the first blank line, which ends the headers, so the expected text starts with that
  // separator. It also shows that the body's "\n" goes out as "\r\n".
  EXPECT_EQ(m["message"].get<std::string>().substr(m["message"].get<std::string>().find("\r\n\r\n")),
            "\r\n\r\nsolo ascii\r\n");
}

TEST_F(ApisCorreo, GmailRefusedSendReturnsTheServiceError) {
  struct Caso {
    json respuesta;
    std::string esperado;
  };
  const std::vector<Caso> casos = {
      {{{"status", 400}, {"body", {{"error", {{"code", 400}, {"message", "Invalid To header"}}}}}},
       "Ocurrió un error al enviar el mensaje: 400 Invalid To header"},
      {{{"status", 503}, {"body", "servicio no disponible"}},
       "Ocurrió un error al enviar el mensaje: 503 servicio no disponible"},
  };
  for (const auto& caso : casos) {
    // Only the send is scripted to fail, so the token step succeeds first. A JSON error yields its
    // "message"; a body that is not JSON is quoted as it came.
    arrancar({{"/gmail/v1/users/me/messages/send", caso.respuesta}});
    EXPECT_EQ(falla_de(send_email_google(SUBJECT, CUERPO, DESTINOS, REFRESH)), caso.esperado);
  }
}

TEST_F(ApisCorreo, GmailRefusedGrantFailsBeforeSendingAndHidesTheSecrets) {
  // A service that echoes the token back must not carry it into the log.
  arrancar({{"/o/oauth2/token",
             {{"status", 400},
              {"body", {{"error", "invalid_grant"}, {"error_description", "Bad token " + REFRESH}}}}}});
  // falla_de() checks that the echoed token is gone; the checks below make sure that hiding it
  // does not also remove the error code and the status needed to diagnose the refusal.
  const std::string texto = falla_de(send_email_google(SUBJECT, CUERPO, DESTINOS, REFRESH));
  EXPECT_NE(texto.find("invalid_grant"), std::string::npos) << texto;
  EXPECT_NE(texto.find("400"), std::string::npos) << texto;
  // The one request is the refused grant: no message was posted.
  EXPECT_EQ(peticiones().size(), 1u);
}

TEST_F(ApisCorreo, MicrosoftRedeemsAsPublicClientThenPostsOrderedJson) {
  arrancar();
  const std::string asunto = "Asunto \"con\" comillas ó";
  EXPECT_EQ(falla_de(send_email_microsoft(asunto, CUERPO, DESTINOS, REFRESH)), "");
  auto lista = peticiones();
  ASSERT_EQ(lista.size(), 2u);

  const json& token = lista[0];
  EXPECT_EQ(token["path"], "/common/oauth2/v2.0/token");
  // The scope stays the published Graph one even though GRAPH_API_URL points at the fake.
  EXPECT_EQ(formulario(token),
            (json{{"client_id", CLIENT_ID_MS},
                  {"grant_type", "refresh_token"},
                  {"refresh_token", REFRESH},
                  {"scope", "https://graph.microsoft.com/Mail.Send offline_access openid profile"}}));

  const json& envio = lista[1];
  EXPECT_EQ(envio["path"], "/v1.0/me/sendMail");
  EXPECT_EQ(cabecera(envio, "Authorization"), "Bearer " + ACCESS);
  EXPECT_EQ(cabecera(envio, "Content-Type"), "application/json");
  // Compared as text, not as parsed JSON, because parsing would hide a change in key order or
  // escaping.
  EXPECT_EQ(envio["body"],
            "{\"message\":{\"subject\":\"Asunto \\\"con\\\" comillas ó\",\"body\":{\"contentType\":\"Text\","
            "\"content\":\"Optimización de ACME:\\n  Diagnosticando base de datos ACME... ok\\n\"},"
            "\"toRecipients\":[{\"emailAddress\":{\"address\":\"uno@example.com;dos@example.com\"}}]}}");
}

TEST_F(ApisCorreo, GraphAnythingButAcceptedIsAFailureText) {
  struct Caso {
    int status;
    std::string cuerpo;
    std::string esperado;
  };
  // 202 is the sole success and its body is ignored; other 2xx codes count as failures. With an
  // empty answer the text ends in the space after the code.
  const std::vector<Caso> casos = {
      {202, "{\"ignorado\":true}", ""},
      {200, "", "Ocurrió un error al enviar el mensaje: 200 "},
      {204, "", "Ocurrió un error al enviar el mensaje: 204 "},
      {400, "{\"error\":{\"code\":\"ErrorInvalidRecipients\"}}",
       "Ocurrió un error al enviar el mensaje: 400 {\"error\":{\"code\":\"ErrorInvalidRecipients\"}}"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.status);
    arrancar({{"/v1.0/me/sendMail", {{"status", caso.status}, {"body", caso.cuerpo}}}});
    EXPECT_EQ(falla_de(send_email_microsoft(SUBJECT, CUERPO, DESTINOS, REFRESH)), caso.esperado);
  }
}

TEST_F(ApisCorreo, MicrosoftTokenWithoutAccessTokenFailsBeforeGraph) {
  struct Caso {
    json cuerpo;
    std::string esperado;
  };
  // The identity platform's description, else its error code, else its answer as it came.
  const std::string T = "Microsoft rechazó la renovación del token de acceso de la cuenta de correo (400): ";
  // In the last case the space after the colon comes from the fake's answer: dump() writes the
  // script without it, so the expected text shows the body quoted as received.
  const std::vector<Caso> casos = {
      {{{"error", "invalid_grant"}, {"error_description", "AADSTS70000: token revocado"}},
       T + "AADSTS70000: token revocado"},
      {{{"error", "invalid_grant"}}, T + "invalid_grant"},
      {{{"codigo", 7}}, T + "{\"codigo\": 7}"},
  };
  for (const auto& caso : casos) {
    arrancar({{"/common/oauth2/v2.0/token", {{"status", 400}, {"body", caso.cuerpo}}}});
    EXPECT_EQ(falla_de(send_email_microsoft(SUBJECT, CUERPO, DESTINOS, REFRESH)), caso.esperado);
    EXPECT_EQ(peticiones().size(), 1u);
  }
}

TEST_F(ApisCorreo, UntrustedCertificateOrSilentServiceFailsWithinTheTimeLimit) {
  // Without CA_FILE the fake's certificate is not trusted.
  arrancar();
  // Assigning over the old object would build the new one first and destroy the old one
  // afterwards, and that destructor would then clear the settings just made.
  ajustes.reset();  // its destructor clears the environment
  ajustes = std::make_unique<AjustesPrueba>(
      dir.ruta(), std::vector<std::pair<std::string, std::string>>{
                      {"ZTS_CLIENT_ID", CLIENT_ID_GOOGLE},
                      {"ZTS_CLIENT_SECRET", SECRETO_GOOGLE},
                      {"GOOGLE_OAUTH_URL", "https://localhost:" + std::to_string(fake->puerto())}});
  EXPECT_NE(falla_de(send_email_google(SUBJECT, CUERPO, DESTINOS, REFRESH)).find("certificate"),
            std::string::npos);
  // The TLS handshake fails before any HTTP request is written, so the refresh token never reaches
  // the untrusted server.
  EXPECT_TRUE(peticiones().empty());

  ProcesoFake mudo("https_fake.py", {"--dir", dir.ruta(), "--hang"}, dir.ruta());
  const std::string base = "https://127.0.0.1:" + std::to_string(mudo.puerto());
  AjustesPrueba lento(dir.ruta(), {{"CLIENT_ID", CLIENT_ID_MS},
                                   {"CA_FILE", ruta_ca(dir.ruta())},
                                   {"MICROSOFT_LOGIN_URL", base},
                                   {"MAIL_TIMEOUT", "1"}});
  auto inicio = std::chrono::steady_clock::now();
  const std::string texto = falla_de(send_email_microsoft(SUBJECT, CUERPO, DESTINOS, REFRESH));
  EXPECT_NE(texto.find("Microsoft"), std::string::npos) << texto;
  // Five seconds leaves slack for a slow machine over the 1 s MAIL_TIMEOUT, yet still fails if the
  // sender waits on the silent service.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(5));
}

// What a service answers reaches the log as a short, clean text; an answer past 1 MiB is a failure.
TEST_F(ApisCorreo, ServiceAnswersAreQuotedCleanAndBounded) {
  // Invalid bytes and control characters, long enough to be cut.
  arrancar({{"/v1.0/me/sendMail", {{"status", 400}, {"body_hex", "ff1b5b33316d0d0a41"}, {"repeat", 10000}}}});
  const std::string texto = falla_de(send_email_microsoft(SUBJECT, CUERPO, DESTINOS, REFRESH));
  // The invalid byte becomes U+FFFD (EF BF BD), the escape and carriage return are dropped, and
  // the line feed stays. The final U+FFFD already belongs to the second repetition. At 9 bytes
  // times 10000 the answer is 90000 bytes, under 1 MiB, so it is quoted and cut, not refused.
  const std::string inicio = "Ocurrió un error al enviar el mensaje: 400 \xEF\xBF\xBD[31m\nA\xEF\xBF\xBD";
  EXPECT_EQ(texto.rfind(inicio, 0), 0u) << texto.substr(0, 100);
  EXPECT_TRUE(utf8_valido(texto));
  EXPECT_EQ(texto.find_first_of("\r\x1b"), std::string::npos);
  // Counted in bytes, with room for each U+FFFD taking three where the service sent one.
  EXPECT_LT(texto.size(), 3 * MAXIMO_CITA);
  const std::string marca = "… [respuesta recortada]";
  EXPECT_EQ(texto.substr(texto.size() - marca.size()), marca);

  // The same bytes in an error description and a Gmail refusal.
  arrancar({{"/o/oauth2/token",
             {{"status", 400}, {"body", {{"error", "invalid_grant\u001b\r"}, {"error_description", "x"}}}}}});
  const std::string google = falla_de(send_email_google(SUBJECT, CUERPO, DESTINOS, REFRESH));
  // Google failures join the code and the description with a colon, whereas Microsoft's show the
  // description alone. The control characters that ended the code are gone from between them.
  EXPECT_NE(google.find("invalid_grant: x"), std::string::npos) << google;

  // 5 MB of them: a failure that names the service, not the bytes; also when no length is announced.
  for (const char* ruta : {"/v1.0/me/sendMail", "/common/oauth2/v2.0/token"}) {
    SCOPED_TRACE(ruta);
    const bool sin_largo = std::string(ruta) == "/v1.0/me/sendMail";
    // 4 bytes times 1250000 makes 5000000, well over the 1048576 of 1 MiB. The token answer
    // announces its length; the sendMail one does not, so there the limit has to hold on the bytes
    // as they arrive.
    arrancar({{ruta,
               {{"status", 400},
                {"body_hex", "ff00ff1b"},
                {"repeat", 5 * 1000 * 1000 / 4},
                {"no_length", sin_largo}}}});
    const std::string falla = falla_de(send_email_microsoft(SUBJECT, CUERPO, DESTINOS, REFRESH));
    EXPECT_NE(falla.find("supera el límite de 1 MiB"), std::string::npos) << falla.substr(0, 200);
    EXPECT_LT(falla.size(), 200u);
  }
}

TEST_F(ApisCorreo, CertificateMustNameTheAddressConnectedTo) {
  // Trusted, but issued for 127.0.0.1 and localhost only.
  arrancar(json::object(), {}, "127.0.0.2");
  const std::string texto = falla_de(send_email_microsoft(SUBJECT, CUERPO, DESTINOS, REFRESH));
  EXPECT_NE(texto.find("'127.0.0.2'"), std::string::npos) << texto;
  // The name check fails during the handshake, so not even the token request is sent.
  EXPECT_TRUE(peticiones().empty());
}

// MAIL_TIMEOUT is the longest silence allowed, not the length of the whole exchange.
TEST_F(ApisCorreo, MailTimeoutBoundsStallsNotSlowAnswers) {
  // Leading spaces are valid JSON whitespace: they lengthen the answer that is sent in pieces
  // without changing what it parses to.
  const std::string aceptado = std::string(400, ' ') + "{\"access_token\": \"" + ACCESS + "\"}";
  // Four pieces 0.8 s apart: 3.2 s in all.
  arrancar({{"/common/oauth2/v2.0/token", {{"status", 200}, {"body", aceptado}, {"drip", 0.8}}}},
           {{"MAIL_TIMEOUT", "2"}});
  // Each 0.8 s gap is under the 2 s limit while the total is over it, so a limit on the whole
  // exchange would fail here.
  EXPECT_EQ(falla_de(send_email_microsoft(SUBJECT, CUERPO, DESTINOS, REFRESH)), "");

  // Now the silence itself, 60 s, outlasts the 1 s limit, and the failure must name the identity
  // platform, the step that stalled.
  arrancar({{"/common/oauth2/v2.0/token", {{"status", 200}, {"body", aceptado}, {"stall", 60}}}},
           {{"MAIL_TIMEOUT", "1"}});
  const std::string texto = falla_de(send_email_microsoft(SUBJECT, CUERPO, DESTINOS, REFRESH));
  EXPECT_NE(texto.find("No fue posible comunicarse con la plataforma de identidad de Microsoft"),
            std::string::npos)
      << texto;
}

}  // namespace
