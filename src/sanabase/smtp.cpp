#include "sanabase/smtp.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/http.h"
#include "common/mime.h"
#include "common/texto.h"
#include "common/utf8.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"

namespace sanabase {

namespace {

// What the server said, kept in memory only so that a refusal can quote its reply. Only server
// lines are kept, and never the AUTH challenges; our own lines are only checked for QUIT.
struct Dialogo {
  std::string ultima_respuesta;  // last reply before QUIT
  bool auth_enviado = false;
  bool sesion_iniciada = false;  // the server accepted the login (235)
  bool sin_login = false;        // stopped before MAIL FROM because no login took place
  bool transaccion = false;      // MAIL FROM was sent: the send itself has begun
  bool quit_enviado = false;
  std::string respuesta_quit;
};

int observar(CURL*, curl_infotype tipo, char* datos, size_t largo, void* destino) {
  auto* dialogo = static_cast<Dialogo*>(destino);
  if (tipo == CURLINFO_HEADER_OUT) {
    if (largo >= 4 && std::memcmp(datos, "AUTH", 4) == 0) dialogo->auth_enviado = true;
    if (largo >= 4 && std::memcmp(datos, "MAIL", 4) == 0) dialogo->transaccion = true;
    if (largo >= 4 && std::memcmp(datos, "QUIT", 4) == 0) dialogo->quit_enviado = true;
  } else if (tipo == CURLINFO_HEADER_IN) {
    std::string linea = ultima_linea_smtp(datos, largo);
    if (linea.rfind("334", 0) == 0) return 0;
    if (dialogo->auth_enviado && linea.rfind("235", 0) == 0) dialogo->sesion_iniciada = true;
    (dialogo->quit_enviado ? dialogo->respuesta_quit : dialogo->ultima_respuesta) = citar_respuesta(linea);
  }
  return 0;
}

// Called once the greeting and the login are over and before MAIL FROM. libcurl skips AUTH when the
// server offers none, and a server that then takes the mail anyway would hide a login that never
// happened; the send stops here instead.
int antes_del_envio(void* destino, char*, char*, int, int) {
  auto* dialogo = static_cast<Dialogo*>(destino);
  if (dialogo->sesion_iniciada) return CURL_PREREQFUNC_OK;
  dialogo->sin_login = true;
  return CURL_PREREQFUNC_ABORT;
}

struct Lectura {
  const std::string* datos;
  size_t pos = 0;
};

size_t leer_mensaje(char* destino, size_t tam, size_t n, void* origen) {
  auto* lectura = static_cast<Lectura*>(origen);
  size_t cuanto = std::min(tam * n, lectura->datos->size() - lectura->pos);
  std::memcpy(destino, lectura->datos->data() + lectura->pos, cuanto);
  lectura->pos += cuanto;
  return cuanto;
}

// The host goes into a URL, so only host-name and IP-literal characters are allowed.
std::string url_servidor(const std::optional<std::string>& servidor, std::optional<int> puerto) {
  if (!servidor || servidor->empty()) throw std::runtime_error("la cuenta de correo no tiene servidor SMTP");
  const std::string& host = *servidor;
  const bool ipv6 = host.find(':') != std::string::npos;
  for (unsigned char c : host) {
    bool valido = std::isalnum(c) || c == '.' || c == '-' || (ipv6 ? c == ':' : c == '_');
    if (!valido) throw std::runtime_error("el nombre del servidor SMTP de la cuenta no es válido");
  }
  int numero = puerto.value_or(0) == 0 ? 465 : *puerto;
  if (numero < 1 || numero > 65535) throw std::runtime_error("el puerto SMTP de la cuenta no es válido");
  return "smtps://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(numero);
}

void enviar(const std::optional<std::string>& smtp_server, std::optional<int> port,
            const std::string& username, const std::string& password, const std::string& sender,
            const std::string& recipient, const std::string& subject, const std::string& body) {
  const std::string mensaje = mensaje_texto_plano(body, {{"Subject", subject}, {"From", sender}});
  CurlSlist destinatarios;
  // Every piece is a recipient, empty ones included; the server judges them.
  for (const std::string& pieza : partir(recipient, ';')) {
    if (pieza.find_first_of("\r\n") != std::string::npos) {
      throw std::runtime_error("un destinatario contiene un salto de línea");
    }
    // Without the blanks around it: "a@x.com; b@y.com" must not become "< b@y.com>".
    destinatarios.agregar(recortar(pieza, ESPACIOS_Y_TABULADORES));
  }
  if (sender.find_first_of("\r\n") != std::string::npos)
    throw std::runtime_error("el remitente contiene un salto de línea");
  const std::string url = url_servidor(smtp_server, port);

  CurlEasy curl;
  CURL* h = curl.get();
  configurar_conexion_segura(h, "smtps");
  Dialogo dialogo;
  Lectura lectura{&mensaje};
  char error[CURL_ERROR_SIZE] = "";
  curl_comprobar(curl_easy_setopt(h, CURLOPT_URL, url.c_str()), "fijar el servidor SMTP");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_USERNAME, username.c_str()), "fijar el usuario SMTP");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str()), "fijar la contraseña SMTP");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_MAIL_FROM, sender.c_str()), "fijar el remitente");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_MAIL_RCPT, destinatarios.get()), "fijar los destinatarios");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L), "aceptar destinatarios rechazados");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_UPLOAD, 1L), "preparar el envío");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_READFUNCTION, leer_mensaje), "preparar el envío");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_READDATA, &lectura), "preparar el envío");
  // The session ends inside the transfer, so the answer to QUIT is seen and judged.
  curl_comprobar(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L), "preparar el cierre de la sesión");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error), "preparar el texto de error");
  // Verbose only feeds `observar`, which writes nothing anywhere.
  curl_comprobar(curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, observar), "preparar la lectura de respuestas");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_DEBUGDATA, &dialogo), "preparar la lectura de respuestas");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_VERBOSE, 1L), "preparar la lectura de respuestas");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, antes_del_envio),
                 "preparar la revisión del inicio de sesión");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_PREREQDATA, &dialogo),
                 "preparar la revisión del inicio de sesión");

  CURLcode codigo = curl_easy_perform(h);
  if (dialogo.sin_login) {
    throw std::runtime_error(
        "el servidor no ofreció inicio de sesión (AUTH); no se envió el mensaje sin autenticarse");
  }
  std::string falla;
  if (codigo != CURLE_OK) {
    falla = error[0] != '\0' ? error : curl_easy_strerror(codigo);
    if (!dialogo.ultima_respuesta.empty())
      falla += " (respuesta del servidor: " + dialogo.ultima_respuesta + ")";
  }
  // Once the send has begun, a QUIT that fails is what gets reported, with the failure before it
  // (a stalled DATA is what usually leaves QUIT unanswered); before it, the earlier failure
  // (connection, TLS, login) is.
  if (dialogo.transaccion && dialogo.quit_enviado &&
      (dialogo.respuesta_quit.empty() || dialogo.respuesta_quit[0] != '2')) {
    throw std::runtime_error(
        "el servidor no confirmó el cierre de la sesión (QUIT): " +
        (dialogo.respuesta_quit.empty() ? std::string("sin respuesta") : dialogo.respuesta_quit) +
        (falla.empty() ? "" : "; antes falló el envío: " + falla));
  }
  if (!falla.empty()) throw std::runtime_error(falla);
}

}  // namespace

std::string ultima_linea_smtp(const char* datos, size_t largo) {
  const std::string texto = recortar_final(std::string(datos, largo), "\r\n");
  auto pos = texto.find_last_of('\n');
  return pos == std::string::npos ? texto : texto.substr(pos + 1);
}

bool send_email_smtp(const std::optional<std::string>& smtp_server, std::optional<int> port,
                     const std::string& username, const std::string& password, const std::string& sender,
                     const std::string& recipient, const std::string& subject, const std::string& body) {
  try {
    enviar(smtp_server, port, username, password, sender, recipient, subject, body);
    return true;
  } catch (const std::exception& e) {
    log(mensaje_error_smtp(e.what()), 1, true);
    return false;
  }
}

}  // namespace sanabase
