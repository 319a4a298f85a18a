/*
 * Sends mail with send_email_smtp to a fake server that runs as a separate process, and checks the
 * returned boolean, the printed and logged text, and what the server recorded. A test starts the
 * fake with arrancar, sets the certificate file and time limits through AjustesPrueba, and then
 * calls enviar. The fake leaves its events as JSON lines in the temporary folder, where the tests
 * read them back. The log path belongs to the process-wide estado(), so the fixture sets it before
 * each test.
 */
#include "sanabase/smtp.h"

#include <gtest/gtest.h>

#include <chrono>

#include "correo_fakes.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "test_util.h"

using namespace sanabase;
using nlohmann::json;

namespace {

const std::string USUARIO = "avisos@example.com";
const std::string CLAVE = "clave-smtp-secreta";
// The accented "ó" makes this body non-ASCII, which the UTF-8 and Base64 expectations of the first
// test depend on.
const std::string CUERPO_UTF8 = "Optimización de ACME:\n  Respaldando la base de datos ACME... ok\n\n";

class Smtp : public testing::Test {
 protected:
  void SetUp() override { estado().ruta_log_file = dir.ruta() + "/x.log"; }

  // Starts the SMTP fake with the given extra options.
  int arrancar(std::vector<std::string> opciones = {}) {
    std::vector<std::string> argumentos{"--dir", dir.ruta(), "--out", registro(), "--password", CLAVE};
    argumentos.insert(argumentos.end(), opciones.begin(), opciones.end());
    // The new process is constructed before the assignment destroys the previous one, so for a
    // moment both exist and share the same folder.
    fake = std::make_unique<ProcesoFake>("smtp_fake.py", argumentos, dir.ruta());
    return fake->puerto();
  }

  // Captures standard output only around the call and leaves it in salida, so that a test can
  // compare it with the log. The login user is always USUARIO; only the sender address can differ
  // from it.
  bool enviar(std::optional<std::string> servidor, std::optional<int> puerto, const std::string& clave,
              const std::string& destinatarios, const std::string& cuerpo = CUERPO_UTF8,
              const std::string& remitente = USUARIO) {
    testing::internal::CaptureStdout();
    bool ok = send_email_smtp(servidor, puerto, USUARIO, clave, remitente, destinatarios, SUBJECT, cuerpo);
    salida = testing::internal::GetCapturedStdout();
    return ok;
  }

  // Keeps only the events of delivered messages. A refused attempt can leave other events such as
  // rcpt, so an empty list does not prove that the server was never reached.
  std::vector<json> mensajes() {
    std::vector<json> lista;
    for (auto& r : leer_jsonl(registro())) {
      if (r["evento"] == "mensaje") lista.push_back(r);
    }
    return lista;
  }

  std::string registro() const { return dir.ruta() + "/smtp.jsonl"; }
  // A missing log gives an empty string, the same as an empty one; existe_log tells them apart.
  std::string log_escrito() const { return existe_log() ? leer_archivo(estado().ruta_log_file) : ""; }
  bool existe_log() const { return access(estado().ruta_log_file.c_str(), F_OK) == 0; }

  // Declared before fake, so it is destroyed after it and the folder outlives the ProcesoFake that
  // uses it.
  CarpetaTemporal dir;
  std::unique_ptr<ProcesoFake> fake;
  std::string salida;
};

TEST_F(Smtp, Utf8BodyGoesOutWithTheFiveHeadersAndEnvelopeRecipients) {
  int puerto = arrancar();
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}});
  // The trailing ";" gives an empty recipient that the server refuses; the others still get it.
  // The blank after a ";" stays out of the envelope, which a strict server would refuse.
  ASSERT_TRUE(enviar("localhost", puerto, CLAVE, "uno@example.com; dos@example.com\t;")) << salida;
  std::vector<std::string> rcpt;
  for (auto& r : leer_jsonl(registro())) {
    if (r["evento"] == "rcpt") rcpt.push_back(r["arg"]);
  }
  // The list splits at each ";" into three pieces. The blank before "dos" and the tab after it are
  // dropped, and the empty piece at the end becomes "TO:<>".
  EXPECT_EQ(rcpt, (std::vector<std::string>{"TO:<uno@example.com>", "TO:<dos@example.com>", "TO:<>"}));
  // One refused recipient among accepted ones is not a failure: nothing is printed and no log file
  // appears.
  EXPECT_EQ(salida, "");
  EXPECT_FALSE(existe_log());

  auto lista = mensajes();
  ASSERT_EQ(lista.size(), 1u);
  const json& m = lista[0];
  EXPECT_EQ(m["mail_from"], USUARIO);
  EXPECT_EQ(m["rcpt_tos"], json({"uno@example.com", "dos@example.com"}));
  std::vector<std::string> nombres;
  for (const auto& h : m["headers"]) nombres.push_back(h[0]);
  // The comparison covers the order too, and the numeric indexes below rely on it. Index 3 is the
  // subject, checked through the separate "subject" field.
  EXPECT_EQ(nombres, (std::vector<std::string>{"Content-Type", "MIME-Version", "Content-Transfer-Encoding",
                                               "Subject", "From"}));
  EXPECT_EQ(m["headers"][0][1], "text/plain; charset=\"utf-8\"");
  EXPECT_EQ(m["headers"][1][1], "1.0");
  EXPECT_EQ(m["headers"][2][1], "base64");
  EXPECT_EQ(m["headers"][4][1], USUARIO);
  EXPECT_EQ(m["subject"], SUBJECT);
  EXPECT_EQ(m["body"], CUERPO_UTF8);

  // Wire form: CR LF everywhere, Base64 lines of at most 76 characters.
  const std::string raw = m["raw"];
  const std::string cuerpo = raw.substr(raw.find("\r\n\r\n") + 4);
  // A line's length is the distance from pos to the next CR LF; pos then steps over those two
  // characters.
  for (std::size_t pos = 0, fin; (fin = cuerpo.find("\r\n", pos)) != std::string::npos; pos = fin + 2) {
    EXPECT_LE(fin - pos, 76u);
  }
  // Holds when the first LF is the second half of the first CR LF. Without any line break the
  // sides would be npos and 0, which differ.
  EXPECT_EQ(raw.find('\n'), raw.find("\r\n") + 1);
}

TEST_F(Smtp, AsciiBodyIsSevenBitAndNullOrZeroPortMeans465) {
  // Port 465 needs root and a free port; the fake binds it on 127.0.0.1 only.
  try {
    arrancar({"--port", "465"});
  } catch (const std::exception& e) {
    // GTEST_SKIP leaves the test here, so a machine where the fake cannot take the port reports a
    // skip and not a failure.
    GTEST_SKIP() << "el puerto 465 no está libre: " << e.what();
  }
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}});
  const std::string cuerpo = "todo bien\nsegunda linea\n";
  ASSERT_TRUE(enviar("127.0.0.1", std::nullopt, CLAVE, "uno@example.com", cuerpo)) << salida;
  ASSERT_TRUE(enviar("127.0.0.1", 0, CLAVE, "uno@example.com", cuerpo)) << salida;
  auto lista = mensajes();
  // One message came from the null port and one from port 0, so both reached the fake on 465.
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0]["headers"][0][1], "text/plain; charset=\"us-ascii\"");
  EXPECT_EQ(lista[0]["headers"][2][1], "7bit");
  const std::string raw = lista[0]["raw"];
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "todo bien\r\nsegunda linea\r\n");
}

// Each row gets a new fake and must meet the same conditions: a false result and a single log line
// that starts with the standard text, names the cause, omits the password and equals what was
// printed.
TEST_F(Smtp, FailuresAreLoggedWithTheServerReplyAndNeverTheSecrets) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> opciones;  // of the fake
    std::string clave;
    std::string destinatarios;
    // When false, the settings name no CA_FILE and the fake's certificate cannot be verified.
    bool con_ca;
    std::string esperado;  // part of the logged failure text
    // True only for the unanswered QUIT, which comes after the server has already taken the
    // message.
    bool mensaje_entregado;
    // False shows that the dialogue ended before any recipient was named.
    bool rcpt_enviado;
    // Last and with a default, so only the row that uses another address has to give it.
    std::string servidor = "127.0.0.1";
  };
  const std::vector<Caso> casos = {
      {"login refused", {}, "otra-clave-erronea", "uno@example.com", true, "535", false, false},
      // The login failure is the one reported, not the unanswered QUIT that follows it.
      {"login refused, QUIT not answered",
       {"--fail-quit"},
       "otra-clave-erronea",
       "uno@example.com",
       true,
       "Login denied (respuesta del servidor: 535",
       false,
       false},
      // libcurl skips AUTH when the server offers none; this server would then take the mail.
      {"no login offered",
       {"--no-auth"},
       CLAVE,
       "uno@example.com",
       true,
       "el servidor no ofreció inicio de sesión (AUTH)",
       false,
       false},
      {"every recipient refused",
       {"--refuse-rcpt", "uno@example.com"},
       CLAVE,
       "uno@example.com;",
       true,
       "550",
       false,
       true},
      {"sender refused", {"--refuse-mail-from"}, CLAVE, "uno@example.com", true, "550 5.7.1", false, false},
      {"data refused", {"--refuse-data"}, CLAVE, "uno@example.com", true, "554 5.6.0", false, true},
      {"QUIT not answered", {"--fail-quit"}, CLAVE, "uno@example.com", true, "QUIT", true, true},
      {"untrusted certificate", {}, CLAVE, "uno@example.com", false, "certificate", false, false},
      {"server expects plain text first", {"--plain"}, CLAVE, "uno@example.com", true, "SSL", false, false},
      // A trusted certificate for 127.0.0.1 and localhost does not do for another address.
      {"certificate names another host",
       {"--host", "127.0.0.2"},
       CLAVE,
       "uno@example.com",
       true,
       "'127.0.0.2'",
       false,
       false,
       "127.0.0.2"},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The record and the log must be cleared before the new fake starts, because the counts and
    // searches below are meant for one case alone.
    std::remove(registro().c_str());
    std::remove(estado().ruta_log_file.c_str());
    olvidar_archivo_log();
    int puerto = arrancar(caso.opciones);
    // Both arms spell out the vector type because a bare braced list cannot be an operand of the
    // conditional operator.
    AjustesPrueba ajustes(
        dir.ruta(), caso.con_ca
                        ? std::vector<std::pair<std::string, std::string>>{{"CA_FILE", ruta_ca(dir.ruta())}}
                        : std::vector<std::pair<std::string, std::string>>{});
    EXPECT_FALSE(enviar(caso.servidor, puerto, caso.clave, caso.destinatarios));
    const std::string escrito = log_escrito();
    EXPECT_EQ(salida, escrito);
    const std::string inicio = "  " + mensaje_error_smtp("");
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(escrito.rfind(inicio, 0), 0u) << escrito;
    EXPECT_NE(escrito.find(caso.esperado), std::string::npos) << escrito;
    EXPECT_EQ(escrito.find('\n'), escrito.size() - 1) << escrito;
    EXPECT_EQ(escrito.find(caso.clave), std::string::npos);
    EXPECT_EQ(mensajes().size(), caso.mensaje_entregado ? 1u : 0u);
    bool rcpt = false;
    for (auto& r : leer_jsonl(registro())) rcpt = rcpt || r["evento"] == "rcpt";
    EXPECT_EQ(rcpt, caso.rcpt_enviado);
  }
}

// MAIL_TIMEOUT is the longest silence allowed, not the length of the whole send.
TEST_F(Smtp, MailTimeoutBoundsEachReplyNotTheWholeSend) {
  int puerto = arrancar({"--slow", "0.8"});
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}, {"MAIL_TIMEOUT", "2"}});
  // MAIL, two RCPT and DATA take 0.8 s each: 3.2 s in all.
  EXPECT_TRUE(enviar("127.0.0.1", puerto, CLAVE, "uno@example.com;dos@example.com")) << salida;
  EXPECT_EQ(mensajes().size(), 1u);

  std::remove(registro().c_str());
  puerto = arrancar({"--stall-data", "60"});
  AjustesPrueba corto(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}, {"MAIL_TIMEOUT", "1"}});
  // The stall of 60 seconds is far longer than the limit of 1, so the send has to end through the
  // time limit.
  EXPECT_FALSE(enviar("127.0.0.1", puerto, CLAVE, "uno@example.com"));
  EXPECT_EQ(log_escrito().rfind("  " + mensaje_error_smtp(""), 0), 0u) << log_escrito();
  EXPECT_NE(log_escrito().find("antes falló el envío: server response timeout"), std::string::npos)
      << log_escrito();
}

TEST_F(Smtp, UnreachableOrInvalidServerFailsBeforeAnyLogin) {
  int puerto = arrancar();
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}, {"MAIL_TIMEOUT", "2"}});
  // The last case below connects to this second fake; MAIL_TIMEOUT of 2 has to end that attempt
  // well within the 10 seconds allowed.
  ProcesoFake mudo("https_fake.py", {"--dir", dir.ruta(), "--hang"}, dir.ruta());
  struct Caso {
    std::optional<std::string> servidor;
    int puerto;
  };
  // The first three cases carry the port of the working fake, so a null, empty or malformed name
  // that was taken for the local host would show up in its record.
  for (const Caso& caso : {Caso{std::nullopt, puerto}, Caso{"", puerto}, Caso{"127.0.0.1/x@evil", puerto},
                           Caso{"127.0.0.1", 1}, Caso{"127.0.0.1", mudo.puerto()}}) {
    SCOPED_TRACE(caso.servidor.value_or("(null)") + ":" + std::to_string(caso.puerto));
    std::remove(estado().ruta_log_file.c_str());
    olvidar_archivo_log();
    auto inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(enviar(caso.servidor, caso.puerto, CLAVE, "uno@example.com"));
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
    EXPECT_EQ(log_escrito().rfind("  " + mensaje_error_smtp(""), 0), 0u) << log_escrito();
  }
  // The record is not cleared between cases, so this one check covers all five.
  EXPECT_TRUE(leer_jsonl(registro()).empty());
}

// The first call hides an extra header in the sender; the second closes the recipient's angle
// bracket and adds another RCPT command. Both must fail before the server records any event.
TEST_F(Smtp, LineBreaksInAddressesCannotInjectHeadersOrCommands) {
  int puerto = arrancar();
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}});
  EXPECT_FALSE(
      enviar("127.0.0.1", puerto, CLAVE, "uno@example.com", CUERPO_UTF8, USUARIO + "\r\nBcc: x@evil"));
  EXPECT_FALSE(enviar("127.0.0.1", puerto, CLAVE, "uno@example.com>\r\nRCPT TO:<x@evil"));
  EXPECT_TRUE(leer_jsonl(registro()).empty());
}

}  // namespace
