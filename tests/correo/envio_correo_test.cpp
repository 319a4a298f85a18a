// The mail step end to end: whole runs of the program that select no company, so that the run goes
// straight to mailing its log, with the notice account read from a real configuration database.
#include "correo/envio_correo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "ajustes_prueba.h"
#include "correo_fakes.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "fb_fixture.h"
#include "programa/codigos_salida.h"
#include "programa/reinicio.h"
#include "test_util.h"
#include "util/texto.h"

namespace fs = std::filesystem;
using namespace sanabase;
using nlohmann::json;

namespace {

// ajustar writes this key to the settings and cifrar_clave encrypts with it by default. The two
// must agree, or the program decrypts the stored password to something other than CLAVE_SMTP.
const std::string CLAVE_BLOWFISH = "Zt5-k3y!09";
const std::string CLAVE_SMTP = "clave-smtp-secreta";
const std::string CUENTA = "avisos@example.com";
const std::string DESTINOS = "uno@example.com;dos@example.com";
const std::string SECRETO_GOOGLE = "AbCdEfGhIjKlMnOpQrStUvWx";
const std::string ACCESS = "ya29.token-de-acceso-de-prueba";  // what the HTTPS fake hands out
// This text has no line end of its own. The outcome continues on the same line, either as "ok" or
// as two blanks and the failure text, so expected tails are built by appending to it.
const std::string ENVIANDO = mensaje_enviando_correo();
// No cycle runs, so the summary is this one line.
const std::string RESUMEN = mensaje_empresas_ok(0) + "\n";

// Encrypts a password through the Python helper, so that the test does not depend on the program's
// own cipher code. Key and password travel in a JSON file and not in the shell command, so blanks
// or quotes in them need no shell quoting.
std::string cifrar_clave(const CarpetaTemporal& dir, const std::string& clave,
                         const std::string& clave_blowfish = CLAVE_BLOWFISH) {
  // A second call with the same folder overwrites this request and the result file, so calls that
  // share a folder must run one after the other.
  escribir_archivo(dir.ruta() + "/pedido.json",
                   json{{"key", clave_blowfish}, {"password", clave}}.dump() + "\n");
  const std::string comando = "/usr/bin/python3 " + std::string(SANABASE_TESTS_DIR) +
                              "/apoyo/fakes/blowfish_vectors.py <" + dir.ruta() + "/pedido.json >" +
                              dir.ruta() + "/cifrado.txt";
  if (std::system(comando.c_str()) != 0) throw std::runtime_error("blowfish_vectors.py falló");
  // Keeps the text before the first line feed, since a line end must not reach the PASSWORD
  // column. Without a line feed, find gives npos and the whole text is kept.
  std::string cifrado = leer_archivo(dir.ruta() + "/cifrado.txt");
  return cifrado.substr(0, cifrado.find('\n'));
}

class EnvioCorreo : public testing::Test {
 protected:
  EnvioCorreo() : datos({"ACME"}, {}, 0) {}

  // One mail-server row and one account; null fields as std::nullopt.
  void cuenta(int id, const std::optional<std::string>& proveedor, const std::string& servidor, int puerto,
              const std::optional<std::string>& password, const std::optional<std::string>& token,
              const std::string& tipo = "A", const std::optional<std::string>& empresa = std::nullopt,
              bool con_servidor = true) {
    // Without the server row the account still carries the id, which gives an account that points
    // at a server that does not exist.
    if (con_servidor) {
      // Texts are placed between apostrophes as they are, so the arguments must not contain one.
      // The id links this row to the account row inserted below.
      ejecutar_sql(
          datos.ruta_config(),
          "INSERT INTO SERVIDORES_CORREO (SERVIDOR_CORREO_ID, PROVEEDOR_AUTENTICACION, SERVIDOR, PUERTO) "
          "VALUES (" +
              std::to_string(id) + ", " + (proveedor ? "'" + *proveedor + "'" : "NULL") + ", '" + servidor +
              "', " + std::to_string(puerto) + ")");
    }
    auto texto = [](const std::optional<std::string>& v) { return v ? "'" + *v + "'" : std::string("NULL"); };
    // The address is CUENTA for every row, so tests tell accounts apart by their refresh token.
    // The company goes in without quotes and has to be numeric text, such as "1".
    ejecutar_sql(datos.ruta_config(),
                 "INSERT INTO CUENTAS_CORREO (DIR_CORREO, PASSWORD, REFRESH_TOKEN, TIPO, EMPRESA_ID, "
                 "SERVIDOR_CORREO_ID) VALUES ('" +
                     CUENTA + "', " + texto(password) + ", " + texto(token) + ", '" + tipo + "', " +
                     empresa.value_or("NULL") + ", " + std::to_string(id) + ")");
  }

  // Lets a loop over cases insert id 1 again and keeps the accounts of one case from taking part
  // in the choice made by the next.
  void vaciar_cuentas() {
    ejecutar_sql(datos.ruta_config(), "DELETE FROM CUENTAS_CORREO");
    ejecutar_sql(datos.ruta_config(), "DELETE FROM SERVIDORES_CORREO");
  }

  // Fakes for the three routes and settings that trust them (or not), with extra options of each.
  void arrancar_fakes(std::vector<std::string> opciones_smtp = {},
                      std::vector<std::string> opciones_https = {}) {
    std::vector<std::string> argumentos{"--dir",  aux.ruta(), "--out",      registro_smtp(),
                                        "--user", CUENTA,     "--password", CLAVE_SMTP};
    // Options of the test go after the common ones, such as "--no-auth" or "--host" with an
    // address that changes the certificate's name.
    argumentos.insert(argumentos.end(), opciones_smtp.begin(), opciones_smtp.end());
    smtp = std::make_unique<ProcesoFake>("smtp_fake.py", argumentos, aux.ruta());
    // The script is written before the HTTPS fake starts, so a change to guion has to come before
    // arrancar_fakes.
    escribir_archivo(aux.ruta() + "/guion.json", guion.dump());
    argumentos = {"--dir", aux.ruta(), "--out", registro_https(), "--script", aux.ruta() + "/guion.json"};
    argumentos.insert(argumentos.end(), opciones_https.begin(), opciones_https.end());
    https = std::make_unique<ProcesoFake>("https_fake.py", argumentos, aux.ruta());
  }

  // Builds the settings for the next run. It needs the HTTPS fake running because the four service
  // addresses carry its port, and it must be called again when the fakes are restarted.
  void ajustar(bool confiar = true, std::vector<std::pair<std::string, std::string>> extra = {}) {
    // Destroys the old settings before the new ones are built. The assignment at the end alone
    // would build the new object first and destroy the old one afterwards.
    ajustes.reset();
    const std::string base = "https://localhost:" + std::to_string(https->puerto());
    std::vector<std::pair<std::string, std::string>> valores{
        {"BLOWFISH_KEY", CLAVE_BLOWFISH},
        {"ZTS_CLIENT_ID", "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com"},
        {"ZTS_CLIENT_SECRET", SECRETO_GOOGLE},
        {"CLIENT_ID", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"},
        {"GOOGLE_OAUTH_URL", base},
        {"GMAIL_API_URL", base},
        {"MICROSOFT_LOGIN_URL", base},
        {"GRAPH_API_URL", base},
        {"METRICS_FILE", ruta_metricas()}};
    // Without this authority file the program has no reason to accept the certificates of the
    // fakes, which is how a test gets a TLS failure.
    if (confiar) valores.push_back({"CA_FILE", ruta_ca(aux.ruta())});
    // Extras go last because some tests repeat a name that is already in the list, such as
    // BLOWFISH_KEY, and count on the later value taking effect.
    valores.insert(valores.end(), extra.begin(), extra.end());
    ajustes = std::make_unique<AjustesPrueba>(aux.ruta(), valores);
  }

  // A whole run that selects a company the configuration database does not know, so that no cycle
  // runs; returns the log file (or standard output when no log folder is given).
  std::string correr(bool con_log = true, const std::function<void(pid_t)>& mientras = {}) {
    const std::string conf = aux.ruta() + "/conf.txt";
    escribir_archivo(conf,
                     "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\nEMPRESAS_SELECCIONADAS=NOEXISTE\n"
                     "RUTA_CONEX=" +
                         datos.ruta() +
                         "\nRUTA_GBAK=/usr/bin/gbak\n"
                         "RUTA_SYSDBA_PASSWORD=/etc/firebird/3.0/SYSDBA.password\nDESTINATARIOS=" +
                         destinos + "\n");
    const std::string logs = aux.ruta() + "/logs";
    fs::remove_all(logs);
    fs::create_directories(logs);
    fs::remove(registro_smtp());
    fs::remove(registro_https());
    fs::remove(archivo_metricas());
    resultado = con_log ? correr_sanabase({conf, logs}, entorno, "", mientras)
                        : correr_sanabase({conf}, entorno, "", mientras);
    if (!con_log) return resultado.salida;
    std::string log;
    for (const auto& e : fs::directory_iterator(logs)) log = leer_archivo(e.path());
    EXPECT_EQ(resultado.salida, log);
    return log;
  }

  // What the mail step added after the summary line.
  static std::string cola(const std::string& log) {
    // Searches from the end, so the tail starts after the last summary. If there is none, the
    // marker and the whole log are returned, which fails the comparison and shows what was
    // written.
    auto pos = log.rfind(RESUMEN);
    return pos == std::string::npos ? "(sin resumen) " + log : log.substr(pos + RESUMEN.size());
  }

  // None of the secrets in the log, standard output or standard error.
  void sin_secretos(const std::string& log, const std::vector<std::string>& mas = {}) {
    // "1//0refresh" is the common start of the refresh tokens in these tests, so it also catches
    // "1//0refresh-M" or a token cut off after that point.
    std::vector<std::string> secretos{CLAVE_BLOWFISH, CLAVE_SMTP, SECRETO_GOOGLE, ACCESS, "1//0refresh"};
    secretos.insert(secretos.end(), mas.begin(), mas.end());
    for (const auto& s : secretos) {
      EXPECT_EQ(log.find(s), std::string::npos) << s;
      EXPECT_EQ(resultado.salida.find(s), std::string::npos) << s;
      EXPECT_EQ(resultado.error.find(s), std::string::npos) << s;
    }
  }

  std::string ruta_metricas() const { return aux.ruta() + "/metricas.prom"; }
  std::string archivo_metricas() const { return archivo_metricas_de_datos(ruta_metricas(), datos.ruta()); }
  // The mail's outcome as the last run's metrics file gives it.
  std::string exito_correo() const {
    for (const std::string& linea : partir(leer_archivo(archivo_metricas()), '\n')) {
      if (linea.rfind("sanabase_mail_success{", 0) == 0) return linea.substr(linea.rfind(' ') + 1);
    }
    return "(sin la métrica)";
  }

  std::string registro_smtp() const { return aux.ruta() + "/smtp.jsonl"; }
  std::string registro_https() const { return aux.ruta() + "/https.jsonl"; }
  std::vector<json> mensajes_smtp() const {
    std::vector<json> lista;
    for (auto& r : leer_jsonl(registro_smtp())) {
      // The record may hold other events of the session; a message counts as delivered to the fake
      // when its event is "mensaje".
      if (r["evento"] == "mensaje") lista.push_back(r);
    }
    return lista;
  }

  CarpetaDatos datos;
  // Declared before the fakes and the settings, which are given its path. Members are destroyed in
  // reverse order, so the folder outlives them.
  CarpetaTemporal aux;
  std::string destinos = DESTINOS;
  std::vector<std::string> entorno;  // of the program, "K=V"
  // Maps a request path to the answer the HTTPS fake must give, for instance a status of 400 and a
  // body. An empty object leaves the fake's default answers.
  json guion = json::object();
  std::unique_ptr<ProcesoFake> smtp, https;
  std::unique_ptr<AjustesPrueba> ajustes;
  Resultado resultado;
};

// Provider "N" takes the SMTP route with the decrypted password. The tail, the recorded message
// and the metric are checked together, so a log that says "ok" without a delivery fails.
TEST_F(EnvioCorreo, SmtpAccountMailsTheLogUpToTheSummary) {
  arrancar_fakes();
  ajustar();
  cuenta(1, "N", "localhost", smtp->puerto(), cifrar_clave(aux, CLAVE_SMTP), std::nullopt);
  const std::string log = correr();
  EXPECT_EQ(resultado.status, SALIDA_OK);
  EXPECT_EQ(cola(log), ENVIANDO + mensaje_correo_enviado() + "\n");
  auto lista = mensajes_smtp();
  ASSERT_EQ(lista.size(), 1u);
  EXPECT_EQ(lista[0]["mail_from"], CUENTA);
  // The recipients reach the server one by one and in the order of DESTINOS, split at the ";".
  EXPECT_EQ(lista[0]["rcpt_tos"], json({"uno@example.com", "dos@example.com"}));
  EXPECT_EQ(lista[0]["subject"], SUBJECT);
  // The body is the log as it stood before the mail step: it ends with the summary.
  EXPECT_EQ(lista[0]["body"], log.substr(0, log.size() - cola(log).size()));
  sin_secretos(log, {cifrar_clave(aux, CLAVE_SMTP)});
  EXPECT_EQ(exito_correo(), "1");
}

// One recipient refused is a failure of the report: its line, no "ok", and monitoring sees it.
TEST_F(EnvioCorreo, ARefusedRecipientIsReportedAndTheMailCountsAsFailed) {
  arrancar_fakes({"--refuse-rcpt", "dos@example.com"});
  ajustar();
  cuenta(1, "N", "localhost", smtp->puerto(), cifrar_clave(aux, CLAVE_SMTP), std::nullopt);
  const std::string log = correr();
  // A mail failure leaves the exit status at success; it shows in the log line and in the metric,
  // which is 0.
  EXPECT_EQ(resultado.status, SALIDA_OK);
  EXPECT_EQ(cola(log),
            ENVIANDO + "  " +
                mensaje_error_smtp(
                    "el servidor rechazó al destinatario dos@example.com: 550 5.1.1 destinatario rechazado") +
                "\n");
  auto lista = mensajes_smtp();
  ASSERT_EQ(lista.size(), 1u);
  // The message still goes out to the recipient that was accepted, so a partial delivery and a
  // failed metric occur together.
  EXPECT_EQ(lista[0]["rcpt_tos"], json({"uno@example.com"}));
  EXPECT_EQ(exito_correo(), "0");
}

// What an ERP may really hold: recipients typed with a blank after the ";" and a key with a blank
// at an edge, given in the settings file or in the environment.
// The pause between attempts is no place to be stuck when the service is stopped: the refusal so
// far is reported and the run ends as interrupted.
TEST_F(EnvioCorreo, ASignalDuringTheRetryPauseEndsTheRunAtOnce) {
  // Only the second recipient is refused for the moment. The first is accepted, so the first
  // session does record a message, and that record is what the callback waits for.
  arrancar_fakes({"--greylist", "dos@example.com:99"});
  // The pause is set far longer than the time the test allows, so the run can end in time only if
  // the signal cuts the pause short.
  ajustar(true, {{"MAIL_RETRY_PAUSE", "600"}});
  cuenta(1, "N", "localhost", smtp->puerto(), cifrar_clave(aux, CLAVE_SMTP), std::nullopt);
  const auto inicio = std::chrono::steady_clock::now();
  // Runs while the program is alive. The wait has a limit of 60 seconds, so a run that never
  // delivers gets the signal anyway and the test fails instead of hanging.
  const std::string log = correr(true, [&](pid_t pid) {
    // The first session has ended once its message is recorded; the program then pauses.
    while (mensajes_smtp().empty() && std::chrono::steady_clock::now() - inicio < std::chrono::seconds(60))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Gives the program time to go from the end of the session to the pause, so that the signal
    // arrives during the pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // ASSERT_EQ returns from the callback only, not from the test body, so the checks after correr
    // still run.
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
  });
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(120));
  // Here the status is a failure because the run was interrupted; a refused recipient alone ends
  // with SALIDA_OK, as in the test before.
  EXPECT_EQ(resultado.status, SALIDA_FALLO);
  EXPECT_EQ(cola(log),
            ENVIANDO + "  " +
                mensaje_error_smtp("el servidor rechazó temporalmente al destinatario dos@example.com (1 "
                                   "intento): 450 4.2.0 <dos@example.com>: Recipient address rejected: "
                                   "Greylisted") +
                "\n\n  El proceso fue interrumpido por la señal SIGTERM.\n");
  EXPECT_EQ(exito_correo(), "0");
}

TEST_F(EnvioCorreo, BlanksInRecipientsAndAtTheEdgesOfTheKey) {
  arrancar_fakes();
  destinos = "uno@example.com; dos@example.com";
  struct Caso {
    std::string clave_blowfish;
    bool por_entorno;
  };
  // One key starts with a blank and the other ends with one. Both were used whole to encrypt, so a
  // program that trimmed its key would get a different password and the login would be refused.
  for (const Caso& caso : {Caso{" Zt5-k3y!0", false}, Caso{"Zt5-k3y!0 ", true}}) {
    SCOPED_TRACE("[" + caso.clave_blowfish + "]");
    vaciar_cuentas();
    // In the environment case the settings file holds a wrong key. The mail can then succeed only
    // if the environment variable takes precedence over the file.
    ajustar(true, {{"BLOWFISH_KEY", caso.por_entorno ? "otra-clave" : caso.clave_blowfish}});
    // The member keeps its value between runs, so it is cleared before each case.
    entorno = {};
    if (caso.por_entorno) entorno.push_back("SANABASE_BLOWFISH_KEY=" + caso.clave_blowfish);
    cuenta(1, "N", "localhost", smtp->puerto(), cifrar_clave(aux, CLAVE_SMTP, caso.clave_blowfish),
           std::nullopt);
    const std::string log = correr();
    EXPECT_EQ(cola(log), ENVIANDO + mensaje_correo_enviado() + "\n");
    auto lista = mensajes_smtp();
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0]["rcpt_tos"], json({"uno@example.com", "dos@example.com"}));
  }
}

// Failures that a server or a service must not be able to hide or turn into noise in the log.
TEST_F(EnvioCorreo, RefusalsAreReportedCleanly) {
  const std::string cifrada = cifrar_clave(aux, CLAVE_SMTP);
  struct Caso {
    const char* nombre;
    std::vector<std::string> opciones_smtp, opciones_https;
    json guion;
    std::optional<std::string> proveedor;
    std::string servidor;       // SMTP server of the account
    std::string url_microsoft;  // MICROSOFT_LOGIN_URL when not the fake's own, {p} its port
    std::string linea;          // what follows ENVIANDO, up to the end of the log; {p} the HTTPS port
  };
  const std::vector<Caso> casos = {
      {"SMTP server that offers no login",
       {"--no-auth"},
       {},
       json::object(),
       "N",
       "localhost",
       "",
       "  " +
           mensaje_error_smtp("el servidor no ofreció inicio de sesión (AUTH); no se envió el mensaje sin "
                              "autenticarse") +
           "\n"},
      {"SMTP certificate for another address",
       {"--host", "127.0.0.2"},
       {},
       json::object(),
       "N",
       "127.0.0.2",
       "",
       "  " +
           mensaje_error_smtp("SSL: no alternative certificate subject name matches target host name "
                              "'127.0.0.2'") +
           "\n"},
      {"HTTPS certificate for another address",
       {},
       {"--host", "127.0.0.2"},
       json::object(),
       "M",
       "x",
       "https://127.0.0.2:{p}",
       "  *** No fue posible comunicarse con la plataforma de identidad de Microsoft: SSL: no alternative "
       "certificate subject name matches target host name '127.0.0.2'\n"},
      {"Graph answer of invalid bytes",
       {},
       {},
       {{"/v1.0/me/sendMail", {{"status", 400}, {"body_hex", "ff1b5b306d0d0a41"}}}},
       "M",
       "x",
       "",
       "  " + std::string(PREFIJO_ERROR) + "Ocurrió un error al enviar el mensaje: 400 \xEF\xBF\xBD[0m\nA\n"},
      {"Graph answer of 5 MB",
       {},
       {},
       {{"/v1.0/me/sendMail", {{"status", 400}, {"body_hex", "ff1b5b306d0d0a41"}, {"repeat", 5000000 / 8}}}},
       "M",
       "x",
       "",
       "  *** La respuesta de Microsoft Graph supera el límite de 1 MiB.\n"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    smtp.reset();
    https.reset();
    guion = caso.guion;
    arrancar_fakes(caso.opciones_smtp, caso.opciones_https);
    auto con_puerto = [&](const std::string& texto) {
      return reemplazar(texto, "{p}", std::to_string(https->puerto()));
    };
    std::vector<std::pair<std::string, std::string>> extra;
    if (!caso.url_microsoft.empty()) extra.push_back({"MICROSOFT_LOGIN_URL", con_puerto(caso.url_microsoft)});
    ajustar(true, extra);
    vaciar_cuentas();
    cuenta(1, caso.proveedor, caso.servidor, smtp->puerto(), cifrada, "1//0refresh-M");
    const std::string log = correr();
    // Every failure of the send is the mail's: the run itself reached its end.
    EXPECT_EQ(resultado.status, SALIDA_OK);
    EXPECT_EQ(exito_correo(), "0");
    EXPECT_EQ(cola(log), ENVIANDO + con_puerto(caso.linea));
    EXPECT_TRUE(mensajes_smtp().empty());
    sin_secretos(log, {cifrada, "1//0refresh-M"});
  }
}

// Shows which row wins by the refresh token that reaches the fake. The fakes and settings are
// shared by the cases, while the accounts and the request record start empty for each.
TEST_F(EnvioCorreo, AccountChoiceLastTypeARowWinsThenTypeE) {
  arrancar_fakes();
  ajustar();
  struct Caso {
    const char* nombre;
    std::function<void()> preparar;
    std::string token_usado;  // empty: the step ends in the run's failure report
  };
  // A type A row with a company is passed over, yet a type E row with one is accepted. A type A
  // row without company is chosen even if its server is missing, with no fallback to E. The
  // provider letter is case sensitive, so "g" is not taken as "G".
  const std::vector<Caso> casos = {
      {"two type A without company, then E",
       [&] {
         cuenta(1, "G", "x", 0, std::nullopt, "1//0refresh-A1");
         cuenta(2, "G", "x", 0, std::nullopt, "1//0refresh-A2");
         cuenta(3, "G", "x", 0, std::nullopt, "1//0refresh-E", "E");
       },
       "1//0refresh-A2"},
      {"type A only with a company, then E",
       [&] {
         cuenta(1, "G", "x", 0, std::nullopt, "1//0refresh-A1", "A", "1");
         cuenta(2, "G", "x", 0, std::nullopt, "1//0refresh-E", "E", "1");
       },
       "1//0refresh-E"},
      {"type A without server row hides E",
       [&] {
         cuenta(1, "G", "x", 0, std::nullopt, "1//0refresh-A1", "A", std::nullopt, false);
         cuenta(2, "G", "x", 0, std::nullopt, "1//0refresh-E", "E");
       },
       ""},
      {"provider in lower case", [&] { cuenta(1, "g", "x", 0, std::nullopt, "1//0refresh-A1"); }, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    vaciar_cuentas();
    caso.preparar();
    const std::string log = correr();
    auto peticiones = leer_jsonl(registro_https());
    if (caso.token_usado.empty()) {
      // An account without a usable provider is an error of the run, not of the mail: the status
      // is a failure, and no request may have gone out before it was noticed.
      EXPECT_EQ(resultado.status, SALIDA_FALLO);
      EXPECT_TRUE(peticiones.empty());
      // The run's failure report: an empty line ends the open line, then the text at indent 1.
      EXPECT_EQ(cola(log).rfind(ENVIANDO + "\n  ", 0), 0u) << cola(log);
      EXPECT_NE(cola(log).find("proveedor de autenticación"), std::string::npos) << cola(log);
    } else {
      EXPECT_EQ(resultado.status, SALIDA_OK);
      // Two requests make a complete send: first the token renewal, then the message itself.
      ASSERT_EQ(peticiones.size(), 2u);
      // The token travels form-encoded, so each "/" appears as %2F. The first 12 characters of
      // "1//0refresh-A2" are the common part, and substr(12) leaves "A2" to append to the encoded
      // prefix.
      EXPECT_NE(peticiones[0]["body"].get<std::string>().find("refresh_token=1%2F%2F0refresh-" +
                                                              caso.token_usado.substr(12)),
                std::string::npos)
          << peticiones[0]["body"];
      EXPECT_EQ(cola(log), ENVIANDO + "ok\n");
    }
  }
}

// Walks through failures on the SMTP, Google and Microsoft routes. Whatever the cause, the run
// ends with SALIDA_OK, the metric is 0, no message is recorded and no secret appears in the
// output.
TEST_F(EnvioCorreo, EveryFailureLeavesItsExactLinesAndNoSecret) {
  const std::string cifrada = cifrar_clave(aux, CLAVE_SMTP);
  const std::string mala = cifrar_clave(aux, "contraseña");  // decrypts to a non-ASCII password
  struct Caso {
    const char* nombre;
    json guion;
    bool confiar;
    // Inserts the account after the tables are emptied. It receives the SMTP port as an argument
    // because the fake is restarted for each case and its port may change.
    std::function<void(int puerto_smtp)> preparar;
    std::string linea;  // what follows ENVIANDO, up to the end of the log
    // Set when the end of the text comes from the TLS library and may vary; only the start is then
    // compared.
    bool linea_es_prefijo;
  };
  const std::string E = PREFIJO_ERROR;
  // The detail shown depends on the answer. Microsoft's refusal shows error_description in
  // preference to the code "invalid_grant", Google's shows the code because there is nothing more,
  // Gmail's send error is reduced to its message, and the Graph send error shows the body as
  // received.
  const std::vector<Caso> casos = {
      {"no account", json::object(), true, [](int) {}, "  " + mensaje_no_cuentas_correo() + "\n", false},
      {"password that does not decrypt", json::object(), true,
       [&](int p) { cuenta(1, "N", "localhost", p, mala, std::nullopt); },
       "  " + mensaje_error_decrypt_pass("la contraseña desencriptada tiene caracteres que no son ASCII") +
           "\n",
       false},
      {"login refused", json::object(), true,
       [&](int p) { cuenta(1, "N", "localhost", p, cifrar_clave(aux, "otra-clave"), std::nullopt); },
       "  " +
           mensaje_error_smtp("el servidor rechazó el inicio de sesión (AUTH): 535 5.7.8 Authentication "
                              "credentials invalid") +
           "\n",
       false},
      {"untrusted certificate", json::object(), false,
       [&](int p) { cuenta(1, "N", "localhost", p, cifrada, std::nullopt); },
       "  " + mensaje_error_smtp("SSL"), true},
      {"token refused",
       {{"/o/oauth2/token", {{"status", 400}, {"body", {{"error", "invalid_grant"}}}}}},
       true,
       [&](int) { cuenta(1, "G", "x", 0, std::nullopt, "1//0refresh-G"); },
       "  " + E +
           "Google rechazó la renovación del token de acceso de la cuenta de correo (400): invalid_grant\n",
       false},
      {"Microsoft token refused",
       {{"/common/oauth2/v2.0/token",
         {{"status", 400},
          {"body", {{"error", "invalid_grant"}, {"error_description", "AADSTS70000: token revocado"}}}}}},
       true,
       [&](int) { cuenta(1, "M", "x", 0, std::nullopt, "1//0refresh-M"); },
       "  " + E +
           "Microsoft rechazó la renovación del token de acceso de la cuenta de correo (400): AADSTS70000: "
           "token revocado\n",
       false},
      {"Graph send refused with 400",
       {{"/v1.0/me/sendMail",
         {{"status", 400}, {"body", "{\"error\":{\"code\":\"ErrorInvalidRecipients\"}}"}}}},
       true,
       [&](int) { cuenta(1, "M", "x", 0, std::nullopt, "1//0refresh-M"); },
       "  " + E +
           "Ocurrió un error al enviar el mensaje: 400 {\"error\":{\"code\":\"ErrorInvalidRecipients\"}}\n",
       false},
      {"Gmail send refused with 400",
       {{"/gmail/v1/users/me/messages/send",
         {{"status", 400}, {"body", {{"error", {{"code", 400}, {"message", "Invalid To header"}}}}}}}},
       true,
       [&](int) { cuenta(1, "G", "x", 0, std::nullopt, "1//0refresh-G"); },
       "  " + E + "Ocurrió un error al enviar el mensaje: 400 Invalid To header\n",
       false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    smtp.reset();
    https.reset();
    guion = caso.guion;
    arrancar_fakes();
    ajustar(caso.confiar);
    vaciar_cuentas();
    caso.preparar(smtp->puerto());
    const std::string log = correr();
    EXPECT_EQ(resultado.status, SALIDA_OK);
    const std::string esperado = ENVIANDO + caso.linea;
    if (caso.linea_es_prefijo) {
      EXPECT_EQ(cola(log).rfind(esperado, 0), 0u) << cola(log);
      // The first line feed must also be the last character, so a library text of several lines
      // cannot split the report.
      EXPECT_EQ(cola(log).find('\n'), cola(log).size() - 1) << cola(log);
    } else {
      EXPECT_EQ(cola(log), esperado);
    }
    EXPECT_TRUE(mensajes_smtp().empty());
    sin_secretos(log, {cifrada, "1//0refresh-G", "1//0refresh-M"});
    EXPECT_EQ(exito_correo(), "0");
  }
}

TEST_F(EnvioCorreo, SilentServiceFailsTheMailWithinTheTimeLimit) {
  arrancar_fakes();
  // A second HTTPS fake that gets no answer script. Only the Google token address is pointed at
  // it, so the run stalls at the first request of the "G" route.
  ProcesoFake mudo("https_fake.py", {"--dir", aux.ruta(), "--hang"}, aux.ruta());
  ajustar(true, {{"GOOGLE_OAUTH_URL", "https://127.0.0.1:" + std::to_string(mudo.puerto())},
                 {"MAIL_TIMEOUT", "1"}});
  cuenta(1, "G", "x", 0, std::nullopt, "1//0refresh-G");
  auto inicio = std::chrono::steady_clock::now();
  const std::string log = correr();
  // The limit is wide compared with the timeout of 1, since it also has to cover the start of the
  // program and its reading of the database.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(20));
  EXPECT_EQ(resultado.status, SALIDA_OK);
  // Only the start is compared, because the reason after the colon is worded by the transport
  // layer.
  EXPECT_EQ(
      cola(log).rfind(ENVIANDO + "  *** No fue posible comunicarse con el servicio de tokens de Google: ", 0),
      0u)
      << cola(log);
  EXPECT_EQ(exito_correo(), "0");
  sin_secretos(log, {"1//0refresh-G"});
}

TEST_F(EnvioCorreo, NoRecipientsNoLogFileOrNoDatabase) {
  // Without recipients nothing is read, logged or opened: a log path that cannot be read and a
  // configuration database that does not exist change nothing.
  reiniciar_proceso();
  estado().ruta_log_file = "/nonexistent-folder/x.log";
  estado().ruta_bd_config = "/nonexistent-folder/Config.fdb";
  testing::internal::CaptureStdout();
  EXPECT_NO_THROW(send_log_email());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // A configuration database that cannot be opened leaves the step's line open for the run's report.
  CarpetaTemporal dir;
  estado().destinatarios = DESTINOS;
  estado().ruta_log_file = dir.ruta() + "/x.log";
  testing::internal::CaptureStdout();
  // Puts a summary in the log file so that the step has something to read. The capture around it
  // keeps this text out of the output compared further down.
  log(RESUMEN, 0, false);
  testing::internal::GetCapturedStdout();
  // Real credentials are used so that the missing database file, still set from the first part, is
  // what makes the step fail.
  estado().db_user = credenciales_sysdba().user;
  estado().db_pass = credenciales_sysdba().password;
  registrar_servidor_firebird();
  registrar_bd_config();
  testing::internal::CaptureStdout();
  EXPECT_THROW(send_log_email(), std::exception);
  // The exception leaves after the step's line was written and before any outcome, so both
  // standard output and the file end in the open line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), ENVIANDO);
  EXPECT_EQ(leer_archivo(estado().ruta_log_file), RESUMEN + ENVIANDO);

  // With recipients but no log file, the step's line is never written; the run reports the read.
  arrancar_fakes();
  ajustar();
  const std::string salida = correr(false);
  EXPECT_EQ(resultado.status, SALIDA_FALLO);
  // The log is read before the step's line is written, so a failed read leaves no trace of
  // ENVIANDO and the report follows the summary directly.
  EXPECT_EQ(salida.find(ENVIANDO), std::string::npos) << salida;
  EXPECT_EQ(cola(salida).rfind("\n  ", 0), 0u) << cola(salida);
}

}  // namespace
