/*
 * Runs send_email_smtp against a fake SMTP server in a process of its own and judges each send
 * from three sides: the returned result, the lines logged and the events the fake wrote to a JSONL
 * file. A test starts the fake with arrancar, puts settings such as the CA file in place, calls
 * enviar, and then reads salida, the log file and the recorded events. The log path is global
 * state, so tables of cases clear the log and the record between rounds. The tests that need the
 * fixed ports 465 and 587 are skipped when the fake cannot start there.
 */
#include "correo/smtp.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ajustes_prueba.h"
#include "correo_fakes.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "suite_pura.h"
#include "test_util.h"

using namespace sanabase;
using nlohmann::json;

namespace {

const std::string USUARIO = "avisos@example.com";
const std::string CLAVE = "clave-smtp-secreta";
const std::string CUERPO_UTF8 = "Optimización de ACME:\n  Respaldando la base de datos ACME... ok\n\n";

class Smtp : public testing::Test {
 protected:
  // The path is global, so it is set again for each test and points into that test's own temporary
  // folder.
  void SetUp() override { estado().ruta_log_file = dir.ruta() + "/x.log"; }

  // Starts the SMTP fake with the given extra options.
  int arrancar(std::vector<std::string> opciones = {}) {
    std::vector<std::string> argumentos{"--dir", dir.ruta(), "--out", registro(), "--password", CLAVE};
    argumentos.insert(argumentos.end(), opciones.begin(), opciones.end());
    // The new process object is built before the assignment destroys the old one, so for a moment
    // both exist. That matters when two rounds ask for the same fixed port.
    fake = std::make_unique<ProcesoFake>("smtp_fake.py", argumentos, dir.ruta());
    return fake->puerto();
  }

  // Sends one message, then logs its failures as the caller would, leaving that text in salida.
  // The two captures are separate so that anything printed during the send fails the test instead
  // of mixing with the log lines. The result is r.enviado(), which may be false although the
  // server took the message, as when QUIT goes unanswered.
  bool enviar(std::optional<std::string> servidor, std::optional<int> puerto, const std::string& clave,
              const std::string& destinatarios, const std::string& cuerpo = CUERPO_UTF8,
              const std::string& remitente = USUARIO) {
    testing::internal::CaptureStdout();
    const ResultadoEnvio r =
        send_email_smtp(servidor, puerto, USUARIO, clave, remitente, destinatarios, SUBJECT, cuerpo);
    // The sender logs nothing itself; its lines go to the log as the mail step writes them.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    testing::internal::CaptureStdout();
    // The level 1 gives the two leading spaces that the expected lines begin with.
    for (const std::string& falla : r.fallas) log(falla, 1, true);
    salida = testing::internal::GetCapturedStdout();
    return r.enviado();
  }

  // How many events of the kind the fake recorded.
  std::size_t eventos(const std::string& evento) {
    std::size_t n = 0;
    for (auto& r : leer_jsonl(registro())) n += r["evento"] == evento;
    return n;
  }

  std::vector<json> mensajes() {
    std::vector<json> lista;
    for (auto& r : leer_jsonl(registro())) {
      if (r["evento"] == "mensaje") lista.push_back(r);
    }
    return lista;
  }

  std::string registro() const { return dir.ruta() + "/smtp.jsonl"; }
  // A log that was never created reads as "", so a send without failures can be compared with an
  // empty salida.
  std::string log_escrito() const { return existe_log() ? leer_archivo(estado().ruta_log_file) : ""; }
  bool existe_log() const { return access(estado().ruta_log_file.c_str(), F_OK) == 0; }

  // Declared before fake, so it is destroyed after it: the folder outlives the process object that
  // was given its path.
  CarpetaTemporal dir;
  std::unique_ptr<ProcesoFake> fake;
  std::string salida;
};

SUITE_PURA(Smtp);

TEST_F(Smtp, Utf8BodyGoesOutWithItsHeadersAndEnvelopeRecipients) {
  int puerto = arrancar();
  // With this CA the fake's certificate is accepted; the cases that leave CA_FILE out expect a
  // certificate failure.
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}});
  // The trailing ";" is no recipient at all; the blank after a ";" stays out of the envelope,
  // which a strict server would refuse.
  ASSERT_TRUE(enviar("localhost", puerto, CLAVE, "uno@example.com; dos@example.com\t;")) << salida;
  // RCPT commands are collected in the order the server saw them. The list splits into two
  // addresses and an empty piece after the last ";", and that piece must yield no command.
  std::vector<std::string> rcpt;
  for (auto& r : leer_jsonl(registro())) {
    if (r["evento"] == "rcpt") rcpt.push_back(r["arg"]);
  }
  EXPECT_EQ(rcpt, (std::vector<std::string>{"TO:<uno@example.com>", "TO:<dos@example.com>"}));
  EXPECT_EQ(salida, "");
  EXPECT_FALSE(existe_log());

  auto lista = mensajes();
  ASSERT_EQ(lista.size(), 1u);
  const json& m = lista[0];
  EXPECT_EQ(m["mail_from"], USUARIO);
  EXPECT_EQ(m["rcpt_tos"], json({"uno@example.com", "dos@example.com"}));
  // Each header is a name and value pair. Fixing the whole order here is what lets the checks
  // below pick headers by index, such as 4 for From, 5 for Date and 6 for Message-ID.
  std::vector<std::string> nombres;
  for (const auto& h : m["headers"]) nombres.push_back(h[0]);
  EXPECT_EQ(nombres, (std::vector<std::string>{"Content-Type", "MIME-Version", "Content-Transfer-Encoding",
                                               "Subject", "From", "Date", "Message-ID"}));
  EXPECT_EQ(m["headers"][0][1], "text/plain; charset=\"utf-8\"");
  EXPECT_EQ(m["headers"][1][1], "1.0");
  EXPECT_EQ(m["headers"][2][1], "base64");
  EXPECT_EQ(m["headers"][4][1], USUARIO);
  // Python's RFC 5322 parser reads the Date as now.
  ASSERT_TRUE(m["fecha"].is_number()) << m["headers"][5][1];
  // Two minutes of slack cover the time between building the message and this check, while a wrong
  // zone offset would be off by far more.
  EXPECT_NEAR(m["fecha"].get<double>(), static_cast<double>(std::time(nullptr)), 120.0);
  // <32 hex digits @ domain>
  const std::string id = m["headers"][6][1];
  // The shortest valid form is "<", 32 digits, "@", one character of domain and ">": 36 in all.
  // Checking it first keeps the index at 33 within range.
  ASSERT_GE(id.size(), 36u) << id;
  EXPECT_EQ(id.front(), '<');
  EXPECT_EQ(id.back(), '>');
  // The search starts after "<", so a first non-hex character at 33 means exactly 32 lower-case
  // digits, at positions 1 to 32.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 1), 33u) << id;
  EXPECT_EQ(id[33], '@');
  // The next delimiter after the "@" must be the closing ">", so the domain holds no blank and no
  // second "@".
  EXPECT_EQ(id.find_first_of("@<> ", 34), id.size() - 1) << id;
  EXPECT_EQ(m["subject"], SUBJECT);
  EXPECT_EQ(m["body"], CUERPO_UTF8);

  // Wire form: CR LF everywhere, Base64 lines of at most 76 characters.
  const std::string raw = m["raw"];
  const std::string cuerpo = raw.substr(raw.find("\r\n\r\n") + 4);
  // Walks the body from one CR LF to the next; fin - pos is the line length without its ending.
  for (std::size_t pos = 0, fin; (fin = cuerpo.find("\r\n", pos)) != std::string::npos; pos = fin + 2) {
    EXPECT_LE(fin - pos, 76u);
  }
  // The first LF in the message must belong to the first CR LF pair, so no bare LF comes before
  // it.
  EXPECT_EQ(raw.find('\n'), raw.find("\r\n") + 1);
}

TEST_F(Smtp, AsciiBodyIsSevenBitAndNullOrZeroPortMeans465) {
  // Port 465 needs root and a free port; the fake binds it on 127.0.0.1 only.
  try {
    arrancar({"--port", "465"});
  } catch (const std::exception& e) {
    GTEST_SKIP() << "el puerto 465 no está libre: " << e.what();
  }
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}});
  const std::string cuerpo = "todo bien\nsegunda linea\n";
  // One send with no port and one with 0: both must reach the fake on 465, which is why two
  // messages are expected below.
  ASSERT_TRUE(enviar("127.0.0.1", std::nullopt, CLAVE, "uno@example.com", cuerpo)) << salida;
  ASSERT_TRUE(enviar("127.0.0.1", 0, CLAVE, "uno@example.com", cuerpo)) << salida;
  auto lista = mensajes();
  ASSERT_EQ(lista.size(), 2u);
  EXPECT_EQ(lista[0]["headers"][0][1], "text/plain; charset=\"us-ascii\"");
  EXPECT_EQ(lista[0]["headers"][2][1], "7bit");
  const std::string raw = lista[0]["raw"];
  // An ASCII body travels readable, with each LF turned into CR LF and nothing else changed.
  EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "todo bien\r\nsegunda linea\r\n");
}

// On 587 the session begins in plain text and must upgrade before the login: a server that does not
// offer STARTTLS, or whose certificate fails after it, never sees the password.
TEST_F(Smtp, Port587UpgradesWithStarttlsAndNeverGoesOnWithoutIt) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> opciones;  // of the fake, besides --port 587
    bool con_ca;
    std::string esperado;  // the logged failure; empty when the message goes out
    // Last and with a default, so that a case names a server only when it differs from 127.0.0.1.
    std::string servidor = "127.0.0.1";
  };
  const std::vector<Caso> casos = {
      {"STARTTLS offered", {"--starttls"}, true, ""},
      {"STARTTLS not offered",
       {"--plain"},
       true,
       "  " + mensaje_error_smtp("el servidor 127.0.0.1 no ofrece STARTTLS en el puerto 587; no se envía el "
                                 "correo sin cifrar")},
      {"untrusted certificate after STARTTLS", {"--starttls"}, false, "certificate"},
      {"certificate names another host",
       {"--starttls", "--host", "127.0.0.2"},
       true,
       "'127.0.0.2'",
       "127.0.0.2"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    // The events are counted per case, so the record of the previous round must go before the new
    // fake starts.
    std::remove(registro().c_str());
    std::vector<std::string> opciones{"--port", "587"};
    opciones.insert(opciones.end(), caso.opciones.begin(), caso.opciones.end());
    // Port 587 needs root and a free port; the fake binds it on a loopback address only.
    try {
      arrancar(opciones);
    } catch (const std::exception& e) {
      GTEST_SKIP() << "el puerto 587 no está libre: " << e.what();
    }
    AjustesPrueba ajustes(
        dir.ruta(), caso.con_ca
                        ? std::vector<std::pair<std::string, std::string>>{{"CA_FILE", ruta_ca(dir.ruta())}}
                        : std::vector<std::pair<std::string, std::string>>{});
    const bool enviado = enviar(caso.servidor, 587, CLAVE, "uno@example.com");
    // Drops this fake before the next round: arrancar builds the new one before releasing the old,
    // and both would be asking for port 587.
    fake.reset();
    // One entry per EHLO, true when it came over TLS. A good session gives {false, true}, the
    // greeting in plain text and the repeat after the upgrade; a session that stops at STARTTLS
    // gives {false}.
    std::vector<bool> ehlo_cifrado;
    std::size_t logins = 0;
    for (auto& r : leer_jsonl(registro())) {
      if (r["evento"] == "ehlo") ehlo_cifrado.push_back(r["tls"]);
      logins += r["evento"] == "auth";
    }
    if (caso.esperado.empty()) {
      EXPECT_TRUE(enviado) << salida;
      EXPECT_EQ(ehlo_cifrado, (std::vector<bool>{false, true}));
      EXPECT_EQ(logins, 1u);
      EXPECT_EQ(mensajes().size(), 1u);
      continue;
    }
    EXPECT_FALSE(enviado);
    EXPECT_NE(salida.find(caso.esperado), std::string::npos) << salida;
    EXPECT_EQ(ehlo_cifrado, std::vector<bool>{false});
    // No AUTH event at all, so the password was not offered on the plain connection.
    EXPECT_EQ(logins, 0u);
    EXPECT_EQ(mensajes().size(), 0u);
  }
}

TEST_F(Smtp, FailuresAreLoggedWithTheServerReplyAndNeverTheSecrets) {
  struct Caso {
    const char* nombre;
    std::vector<std::string> opciones;  // of the fake
    std::string clave;
    std::string destinatarios;
    bool con_ca;
    std::string esperado;  // part of the logged failure text
    // Tells whether the fake recorded a message. It is apart from the result of enviar, which is
    // false in every case here: with QUIT unanswered the message has been taken and a failure is
    // still reported.
    bool mensaje_entregado;
    // Shows how far the session got. Refusing the login or the sender stops it before RCPT, while
    // a refusal at DATA comes after it.
    bool rcpt_enviado;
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
       "el servidor rechazó el inicio de sesión (AUTH): 535",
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
       "el servidor rechazó al destinatario uno@example.com: 550 5.1.1 destinatario rechazado",
       false,
       true},
      {"sender refused",
       {"--refuse-mail-from"},
       CLAVE,
       "uno@example.com",
       true,
       "(MAIL FROM): 550 5.7.1 remitente rechazado",
       false,
       false},
      {"data refused",
       {"--refuse-data"},
       CLAVE,
       "uno@example.com",
       true,
       "el servidor rechazó el mensaje (DATA): 554 5.6.0 contenido rechazado",
       false,
       true},
      {"QUIT not answered", {"--fail-quit"}, CLAVE, "uno@example.com", true, "QUIT", true, true},
      {"untrusted certificate", {}, CLAVE, "uno@example.com", false, "certificate", false, false},
      // A STARTTLS port (25, 587) greets in plain text.
      {"server expects plain text first",
       {"--plain"},
       CLAVE,
       "uno@example.com",
       true,
       " no usa TLS implícito en el puerto ",
       false,
       false},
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
    std::remove(registro().c_str());
    // Both the file and what the logger holds about it are reset, so that log_escrito returns this
    // case's lines and not those of an earlier one.
    std::remove(estado().ruta_log_file.c_str());
    olvidar_archivo_log();
    int puerto = arrancar(caso.opciones);
    AjustesPrueba ajustes(
        dir.ruta(), caso.con_ca
                        ? std::vector<std::pair<std::string, std::string>>{{"CA_FILE", ruta_ca(dir.ruta())}}
                        : std::vector<std::pair<std::string, std::string>>{});
    EXPECT_FALSE(enviar(caso.servidor, puerto, caso.clave, caso.destinatarios));
    const std::string escrito = log_escrito();
    // The console and the log file must carry the same text, so the checks below on one hold for
    // the other.
    EXPECT_EQ(salida, escrito);
    const std::string inicio = "  " + mensaje_error_smtp("");
    // rfind with position 0 looks at the start alone, so this tests the prefix.
    EXPECT_EQ(escrito.rfind(inicio, 0), 0u) << escrito;
    EXPECT_NE(escrito.find(caso.esperado), std::string::npos) << escrito;
    // The first line break is also the last character, so the failure is a single line even when
    // the server's reply is part of it. An empty log would pass this comparison, since size() - 1
    // wraps to npos, but the prefix check above rejects it.
    EXPECT_EQ(escrito.find('\n'), escrito.size() - 1) << escrito;
    // Looks for the password this case really sent, which in the refused logins is the wrong one.
    EXPECT_EQ(escrito.find(caso.clave), std::string::npos);
    EXPECT_EQ(mensajes().size(), caso.mensaje_entregado ? 1u : 0u);
    bool rcpt = false;
    for (auto& r : leer_jsonl(registro())) rcpt = rcpt || r["evento"] == "rcpt";
    EXPECT_EQ(rcpt, caso.rcpt_enviado);
  }
}

// Each refused recipient is a line of its own with the server's reply; a temporary refusal is tried
// again (MAIL_RETRY_PAUSE apart) and reported as temporary when it does not clear.
TEST_F(Smtp, RefusedRecipientsAreEachReportedAndTemporaryRefusalsRetried) {
  using Entregas = std::vector<std::vector<std::string>>;  // the envelope of each message taken
  struct Caso {
    const char* nombre;
    std::vector<std::string> opciones;
    std::string falla;  // the logged failure text after mensaje_error_smtp, or "" for success
    Entregas entregas;
    std::size_t rcpt;  // RCPT commands the server saw
  };
  const std::string uno = "uno@example.com", dos = "dos@example.com";
  // The RCPT counts follow from retrying just the recipients still pending. A permanent refusal is
  // not retried: 2. A greylisting that never clears costs 2 in the first attempt and 1 in each of
  // two more: 4. One that clears at once costs 2 + 1 = 3, and dos gets a message of its own. A
  // deferral at MAIL happens before any RCPT, so the second attempt gives the 2.
  const std::vector<Caso> casos = {
      {"one of two refused for good (unknown user)",
       {"--refuse-rcpt", dos},
       "el servidor rechazó al destinatario dos@example.com: 550 5.1.1 destinatario rechazado",
       {{uno}},
       2},
      {"one of two greylisted every time",
       {"--greylist", dos + ":99"},
       "el servidor rechazó temporalmente al destinatario dos@example.com (3 intentos): 450 4.2.0 "
       "<dos@example.com>: Recipient address rejected: Greylisted",
       {{uno}},
       4},
      {"a greylisting that clears on the second attempt", {"--greylist", dos + ":1"}, "", {{uno}, {dos}}, 3},
      {"the whole message deferred once", {"--defer-mail", "1"}, "", {{uno, dos}}, 2},
      {"a server that wants a fully-qualified EHLO name", {"--require-fqdn-helo"}, "", {{uno, dos}}, 2},
  };
  // A pause of 0 keeps the retries but takes the waiting out of them.
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}, {"MAIL_RETRY_PAUSE", "0"}});
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    std::remove(registro().c_str());
    std::remove(estado().ruta_log_file.c_str());
    olvidar_archivo_log();
    int puerto = arrancar(caso.opciones);
    // Success means every recipient was accepted: with dos refused the result is false, even
    // though uno received the message.
    EXPECT_EQ(enviar("127.0.0.1", puerto, CLAVE, uno + ";" + dos), caso.falla.empty());
    EXPECT_EQ(salida, caso.falla.empty() ? "" : "  " + mensaje_error_smtp(caso.falla) + "\n");
    EXPECT_EQ(log_escrito(), salida);
    Entregas entregas;
    // The envelope of each accepted message, in order, shows that uno is not sent a second copy
    // when dos is retried.
    for (const json& m : mensajes()) entregas.push_back(m["rcpt_tos"]);
    EXPECT_EQ(entregas, caso.entregas);
    EXPECT_EQ(eventos("rcpt"), caso.rcpt);
  }
}

TEST_F(Smtp, EhloNamesTheMachineFullyQualifiedOrByItsAddress) {
  int puerto = arrancar();
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}});
  ASSERT_TRUE(enviar("127.0.0.1", puerto, CLAVE, "uno@example.com")) << salida;
  // The buffer starts zeroed and gethostname gets one byte less, so the name stays terminated even
  // if it is cut. It serves just as a hint in the failure message.
  char corto[256] = "";
  ASSERT_EQ(::gethostname(corto, sizeof corto - 1), 0);
  std::string nombre;
  for (auto& r : leer_jsonl(registro())) {
    if (r["evento"] == "ehlo") nombre = r["nombre"];
  }
  // This machine's own fully-qualified name when it has one, else the address it speaks from.
  FILE* orden = ::popen("hostname --fqdn 2>/dev/null", "r");
  ASSERT_NE(orden, nullptr);
  char fqdn[256] = "";
  const bool leido = std::fgets(fqdn, sizeof fqdn, orden) != nullptr;
  ::pclose(orden);
  // Cuts the line break that fgets keeps. No output from the command leaves the name empty, which
  // then falls to the address form below, as does a name without a dot.
  std::string esperado = leido ? std::string(fqdn).substr(0, std::strcspn(fqdn, "\n")) : "";
  if (esperado.find('.') == std::string::npos) esperado = "[127.0.0.1]";
  EXPECT_EQ(nombre, esperado) << "nombre corto: " << corto;
  const std::string id = mensajes().at(0)["headers"][6][1];
  EXPECT_EQ(id.substr(id.find('@') + 1), esperado + ">");
}

// Declared with SIZE, an oversized log is refused before its upload, in the server's own words.
TEST_F(Smtp, AMessageOverTheServersSizeLimitIsRefusedBeforeItsUpload) {
  int puerto = arrancar({"--size-limit", "1000"});
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}, {"MAIL_RETRY_PAUSE", "0"}});
  std::string cuerpo;
  while (cuerpo.size() < 5000) cuerpo += CUERPO_UTF8;
  EXPECT_FALSE(enviar("127.0.0.1", puerto, CLAVE, "uno@example.com", cuerpo));
  const std::string inicio = "  " + mensaje_error_smtp("el servidor no aceptó el envío del mensaje de ");
  const std::string fin = " bytes (MAIL FROM): 552 Error: message size exceeds fixed maximum message size\n";
  // The prefix and the ending must both fit with something between them; otherwise the subtraction
  // that measures the number below would wrap.
  ASSERT_GT(salida.size(), inicio.size() + fin.size()) << salida;
  EXPECT_EQ(salida.substr(0, inicio.size()), inicio);
  EXPECT_EQ(salida.substr(salida.size() - fin.size()), fin);
  // What is left between the fixed texts is the size in the message, checked to be all digits
  // before stoul reads it.
  const std::string bytes = salida.substr(inicio.size(), salida.size() - inicio.size() - fin.size());
  ASSERT_EQ(bytes.find_first_not_of("0123456789"), std::string::npos) << salida;
  // The body alone has at least 5000 bytes, and the headers and Base64 add to it, so the size
  // reported must be larger.
  EXPECT_GT(std::stoul(bytes), 5000u);
  EXPECT_EQ(eventos("data"), 0u);
  // Refused at MAIL FROM, the session gets to neither RCPT nor DATA.
  EXPECT_EQ(eventos("rcpt"), 0u);
}

// MAIL_TIMEOUT is the longest silence allowed, not the length of the whole send.
TEST_F(Smtp, MailTimeoutBoundsEachReplyNotTheWholeSend) {
  int puerto = arrancar({"--slow", "0.8"});
  // Each reply stays under the 2 second limit while the sum goes over it, so a limit on the whole
  // send would fail here.
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}, {"MAIL_TIMEOUT", "2"}});
  // MAIL, two RCPT and DATA take 0.8 s each: 3.2 s in all.
  EXPECT_TRUE(enviar("127.0.0.1", puerto, CLAVE, "uno@example.com;dos@example.com")) << salida;
  EXPECT_EQ(mensajes().size(), 1u);

  std::remove(registro().c_str());
  // Now a single silence of 60 s is set against a limit of 1 s, and the send has to fail with the
  // timeout in its text.
  puerto = arrancar({"--stall-data", "60"});
  AjustesPrueba corto(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}, {"MAIL_TIMEOUT", "1"}});
  EXPECT_FALSE(enviar("127.0.0.1", puerto, CLAVE, "uno@example.com"));
  EXPECT_EQ(log_escrito().rfind("  " + mensaje_error_smtp(""), 0), 0u) << log_escrito();
  EXPECT_NE(log_escrito().find("antes falló el envío: server response timeout"), std::string::npos)
      << log_escrito();
}

TEST_F(Smtp, UnreachableOrInvalidServerFailsBeforeAnyLogin) {
  int puerto = arrancar();
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}, {"MAIL_TIMEOUT", "2"}});
  // A second fake that is no SMTP server and is started to hang: the case that connects to it can
  // end just by MAIL_TIMEOUT.
  ProcesoFake mudo("https_fake.py", {"--dir", dir.ruta(), "--hang"}, dir.ruta());
  struct Caso {
    std::optional<std::string> servidor;
    int puerto;
  };
  // No server, an empty name, a name with a path and an "@", port 1 and the hanging server. The
  // first three carry the port of the working fake, so a session wrongly opened there would show
  // in its record.
  for (const Caso& caso : {Caso{std::nullopt, puerto}, Caso{"", puerto}, Caso{"127.0.0.1/x@evil", puerto},
                           Caso{"127.0.0.1", 1}, Caso{"127.0.0.1", mudo.puerto()}}) {
    SCOPED_TRACE(caso.servidor.value_or("(null)") + ":" + std::to_string(caso.puerto));
    std::remove(estado().ruta_log_file.c_str());
    olvidar_archivo_log();
    auto inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(enviar(caso.servidor, caso.puerto, CLAVE, "uno@example.com"));
    // Well above the 2 second MAIL_TIMEOUT, to allow for a slow machine, yet low enough to catch a
    // send that waits without limit.
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(10));
    EXPECT_EQ(log_escrito().rfind("  " + mensaje_error_smtp(""), 0), 0u) << log_escrito();
  }
  // Checked once after all the cases: none of them may have left an event in the SMTP fake.
  EXPECT_TRUE(leer_jsonl(registro()).empty());
}

TEST_F(Smtp, LineBreaksInAddressesCannotInjectHeadersOrCommands) {
  int puerto = arrancar();
  AjustesPrueba ajustes(dir.ruta(), {{"CA_FILE", ruta_ca(dir.ruta())}});
  // First a line break in the sender, which would add a Bcc header, then one in the recipient,
  // which would close the address and add a RCPT command. Both sends must fail.
  EXPECT_FALSE(
      enviar("127.0.0.1", puerto, CLAVE, "uno@example.com", CUERPO_UTF8, USUARIO + "\r\nBcc: x@evil"));
  EXPECT_FALSE(enviar("127.0.0.1", puerto, CLAVE, "uno@example.com>\r\nRCPT TO:<x@evil"));
  // The fake is running and reachable, so an empty record means that the addresses were refused
  // before any SMTP command, not that the server dropped the extra lines.
  EXPECT_TRUE(leer_jsonl(registro()).empty());
}

}  // namespace
