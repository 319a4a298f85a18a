#include "correo/smtp.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "correo/http.h"
#include "correo/mime.h"
#include "ejecucion/mensajes.h"
#include "util/ajustes_servicio.h"
#include "util/descriptor.h"
#include "util/espera.h"
#include "util/texto.h"
#include "util/utf8.h"

namespace sanabase {

namespace {

// A recipient the server refused, with its reply as the server wrote it.
struct Rechazo {
  std::string direccion;
  std::string respuesta;
  bool temporal() const { return !respuesta.empty() && respuesta[0] == '4'; }
};

// A failure of the session as a whole; temporary when the server answered it with a 4xx code.
struct Falla {
  std::string texto;
  bool temporal = false;
};

// What the server said in one session, kept in memory only so that refusals can quote its
// replies. Only server lines are kept, never the AUTH exchange; our own lines are only looked at
// for their command word and, for RCPT, the address.
struct Dialogo {
  std::string comando;           // the last command sent: EHLO, AUTH, MAIL, RCPT, DATA, QUIT...
  std::string destinatario;      // address of the RCPT awaiting its reply
  bool en_auth = false;          // between AUTH and its final reply: our lines are credentials
  bool sesion_iniciada = false;  // the server accepted the login (235)
  bool sin_login = false;        // stopped before MAIL FROM because no login took place
  bool transaccion = false;      // MAIL FROM was sent: the send itself has begun
  bool quit_enviado = false;
  std::string ultima_respuesta;  // last reply before QUIT
  std::string comando_fallido;   // the command of the last reply of 400 or more, before QUIT
  std::string respuesta_fallida;
  std::string respuesta_quit;
  std::vector<Rechazo> rechazados;
};

// The command word of one of our lines: EHLO, STARTTLS, AUTH, MAIL...
std::string palabra_de_orden(const char* datos, size_t largo) {
  std::string palabra;
  for (size_t i = 0; i < largo && i < 8 && std::isalpha(static_cast<unsigned char>(datos[i])); ++i) {
    palabra += static_cast<char>(std::toupper(static_cast<unsigned char>(datos[i])));
  }
  return palabra;
}

// The address inside the angle brackets of "RCPT TO:<...>".
std::string direccion_rcpt(const char* datos, size_t largo) {
  const std::string linea(datos, largo);
  const auto abre = linea.find('<');
  const auto cierra = linea.rfind('>');
  if (abre == std::string::npos || cierra == std::string::npos || cierra < abre) return "";
  return linea.substr(abre + 1, cierra - abre - 1);
}

void respuesta_final(Dialogo& d, const std::string& linea) {
  const std::string citada = citar_respuesta(linea);
  const char clase = linea.empty() ? '?' : linea[0];
  if (d.en_auth) {
    d.en_auth = false;
    if (linea.rfind("235", 0) == 0) d.sesion_iniciada = true;
  }
  if (d.quit_enviado) {
    d.respuesta_quit = citada;
    return;
  }
  d.ultima_respuesta = citada;
  if (d.comando == "RCPT") {
    if (clase != '2') d.rechazados.push_back({d.destinatario, citada});
    return;
  }
  if (clase == '4' || clase == '5') {
    d.comando_fallido = d.comando;
    d.respuesta_fallida = citada;
  }
}

int observar(CURL*, curl_infotype tipo, char* datos, size_t largo, void* destino) {
  auto* d = static_cast<Dialogo*>(destino);
  if (tipo == CURLINFO_HEADER_OUT) {
    if (d->en_auth) return 0;
    const std::string palabra = palabra_de_orden(datos, largo);
    d->comando = palabra;
    if (palabra == "AUTH") d->en_auth = true;
    if (palabra == "MAIL") d->transaccion = true;
    if (palabra == "QUIT") d->quit_enviado = true;
    if (palabra == "RCPT") d->destinatario = direccion_rcpt(datos, largo);
  } else if (tipo == CURLINFO_HEADER_IN) {
    for (const std::string& linea : partir(recortar_final(std::string(datos, largo), "\r\n"), '\n')) {
      const std::string limpia = recortar_final(linea, "\r");
      // 334 carries AUTH challenges; "250-" is a line of a reply that goes on.
      if (limpia.rfind("334", 0) == 0 || (limpia.size() > 3 && limpia[3] == '-')) continue;
      respuesta_final(*d, limpia);
    }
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

bool es_nombre_de_host(const std::string& nombre) {
  if (nombre.empty() || nombre.size() > 253) return false;
  return std::all_of(nombre.begin(), nombre.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; });
}

struct LiberarDirecciones {
  void operator()(addrinfo* lista) const { freeaddrinfo(lista); }
};
using Direcciones = std::unique_ptr<addrinfo, LiberarDirecciones>;

// The address this machine would use towards the server, as an RFC 5321 address literal: what a
// machine without a fully-qualified name gives in EHLO. A datagram socket's connect sends nothing.
std::string literal_de_direccion_local(const std::string& servidor, int puerto) {
  addrinfo pista{};
  pista.ai_socktype = SOCK_DGRAM;
  addrinfo* lista = nullptr;
  if (getaddrinfo(servidor.c_str(), std::to_string(puerto).c_str(), &pista, &lista) != 0) return "";
  Direcciones direcciones(lista);
  Fd fd(::socket(lista->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd || ::connect(fd.get(), lista->ai_addr, lista->ai_addrlen) != 0) return "";
  sockaddr_storage local{};
  socklen_t largo = sizeof local;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &largo) != 0) return "";
  char texto[INET6_ADDRSTRLEN] = "";
  if (local.ss_family == AF_INET) {
    if (!inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, texto, sizeof texto))
      return "";
    return "[" + std::string(texto) + "]";
  }
  if (!inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr, texto, sizeof texto))
    return "";
  return "[IPv6:" + std::string(texto) + "]";
}

// Servers that check EHLO want a fully-qualified name (RFC 5321, 4.1.1.1); libcurl would send the
// short one. Failing that, the address literal; the short name only when even that cannot be had.
std::string nombre_para_ehlo(const std::string& servidor, int puerto) {
  char corto[256] = "";
  if (::gethostname(corto, sizeof corto - 1) != 0) corto[0] = '\0';
  if (corto[0] != '\0') {
    addrinfo pista{};
    pista.ai_flags = AI_CANONNAME;
    pista.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    if (getaddrinfo(corto, nullptr, &pista, &lista) == 0) {
      Direcciones direcciones(lista);
      const std::string canonico = lista->ai_canonname ? lista->ai_canonname : "";
      if (canonico.find('.') != std::string::npos && es_nombre_de_host(canonico)) return canonico;
    }
    if (std::strchr(corto, '.') != nullptr && es_nombre_de_host(corto)) return corto;
  }
  const std::string literal = literal_de_direccion_local(servidor, puerto);
  if (!literal.empty()) return literal;
  return es_nombre_de_host(corto) ? corto : "localhost";
}

std::string descripcion_orden(const std::string& comando, std::size_t bytes) {
  if (comando.empty()) return "el servidor no aceptó la conexión";
  if (comando == "EHLO" || comando == "HELO") return "el servidor rechazó el saludo (" + comando + ")";
  if (comando == "STARTTLS") return "el servidor rechazó pasar a TLS (STARTTLS)";
  if (comando == "AUTH") return "el servidor rechazó el inicio de sesión (AUTH)";
  if (comando == "MAIL") {
    return "el servidor no aceptó el envío del mensaje de " + std::to_string(bytes) + " bytes (MAIL FROM)";
  }
  if (comando == "DATA") return "el servidor rechazó el mensaje (DATA)";
  return "el servidor rechazó la orden " + comando;
}

// OpenSSL's words when the first bytes it reads are no TLS record: a server that greets in plain
// text, as on ports 25 and 587.
bool sin_tls_implicito(CURLcode codigo, const std::string& error) {
  return codigo == CURLE_SSL_CONNECT_ERROR && (error.find("wrong version number") != std::string::npos ||
                                               error.find("packet length too long") != std::string::npos);
}

struct Envio {
  std::string host;
  int puerto = 465;
  bool starttls = false;
  std::string url;
  std::string username, password, sender;
  std::string mensaje;
};

struct Sesion {
  std::vector<Rechazo> rechazados;
  std::optional<Falla> falla;
};

// The session as libcurl runs it, from the connection, TLS and greeting to the login, the envelope,
// the message and QUIT; `dialogo` follows the server's replies and stops the send without a login.
void configurar_sesion(CURL* h, const Envio& envio, const CurlSlist& lista, Dialogo& dialogo,
                       Lectura& lectura, char* error) {
  configurar_conexion_segura(h, envio.starttls ? "smtp" : "smtps");
  // On 25 and 587 the session begins in plain text: STARTTLS is required, never skipped, so nothing
  // (the login least of all) goes out unencrypted.
  curl_comprobar(curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL)), "exigir TLS");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_URL, envio.url.c_str()), "fijar el servidor SMTP");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_USERNAME, envio.username.c_str()), "fijar el usuario SMTP");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_PASSWORD, envio.password.c_str()), "fijar la contraseña SMTP");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_MAIL_FROM, envio.sender.c_str()), "fijar el remitente");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_MAIL_RCPT, lista.get()), "fijar los destinatarios");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L), "aceptar destinatarios rechazados");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_UPLOAD, 1L), "preparar el envío");
  // Declared with SIZE, so that a server with a smaller limit refuses at MAIL FROM, before the upload.
  curl_comprobar(curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(envio.mensaje.size())),
                 "declarar el tamaño del mensaje");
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
}

// What the session's end and the server's replies say went wrong, if anything.
Sesion juzgar_sesion(CURLcode codigo, const Dialogo& dialogo, const char* error, const Envio& envio,
                     const std::vector<std::string>& destinatarios) {
  Sesion sesion;
  sesion.rechazados = dialogo.rechazados;
  if (dialogo.sin_login) {
    sesion.falla =
        Falla{"el servidor no ofreció inicio de sesión (AUTH); no se envió el mensaje sin autenticarse"};
    return sesion;
  }
  std::string falla;
  bool temporal = false;
  const std::string texto_curl = error[0] != '\0' ? error : curl_easy_strerror(codigo);
  if (codigo != CURLE_OK) {
    if (!dialogo.respuesta_fallida.empty()) {
      // The server's own reply says more than libcurl's summary of it.
      falla =
          descripcion_orden(dialogo.comando_fallido, envio.mensaje.size()) + ": " + dialogo.respuesta_fallida;
      temporal = dialogo.respuesta_fallida[0] == '4';
    } else if (!dialogo.rechazados.empty() && dialogo.rechazados.size() == destinatarios.size()) {
      // Every recipient refused: their own lines say it all.
    } else if (codigo == CURLE_USE_SSL_FAILED) {
      falla = "el servidor " + envio.host + " no ofrece STARTTLS en el puerto " +
              std::to_string(envio.puerto) + "; no se envía el correo sin cifrar";
    } else if (sin_tls_implicito(codigo, texto_curl)) {
      falla =
          "el servidor " + envio.host + " no usa TLS implícito en el puerto " + std::to_string(envio.puerto) +
          " (respondió sin cifrar, como en los puertos 25 y 587, que piden STARTTLS); configure la cuenta "
          "con el puerto 465";
    } else {
      falla = texto_curl;
      if (!dialogo.ultima_respuesta.empty())
        falla += " (respuesta del servidor: " + dialogo.ultima_respuesta + ")";
    }
  }
  // Once the send has begun, a QUIT that fails is what gets reported, with the failure before it
  // (a stalled DATA is what usually leaves QUIT unanswered); before it, the earlier failure
  // (connection, TLS, login) is. Never retried: the message may have gone out.
  if (dialogo.transaccion && dialogo.quit_enviado &&
      (dialogo.respuesta_quit.empty() || dialogo.respuesta_quit[0] != '2')) {
    falla = "el servidor no confirmó el cierre de la sesión (QUIT): " +
            (dialogo.respuesta_quit.empty() ? std::string("sin respuesta") : dialogo.respuesta_quit) +
            (falla.empty() ? "" : "; antes falló el envío: " + falla);
    temporal = false;
  }
  if (!falla.empty()) sesion.falla = Falla{falla, temporal};
  return sesion;
}

// One SMTP session to the given recipients.
Sesion una_sesion(const Envio& envio, const std::vector<std::string>& destinatarios) {
  CurlSlist lista;
  for (const std::string& d : destinatarios) lista.agregar(d);
  CurlEasy curl;
  Dialogo dialogo;
  Lectura lectura{&envio.mensaje};
  char error[CURL_ERROR_SIZE] = "";
  configurar_sesion(curl.get(), envio, lista, dialogo, lectura, error);
  return juzgar_sesion(curl_easy_perform(curl.get()), dialogo, error, envio, destinatarios);
}

std::string veces(int n) {
  return std::to_string(n) + (n == 1 ? " intento" : " intentos");
}

// The addresses of "a@x.com; b@y.com", each without the blanks around it.
std::vector<std::string> destinatarios_de(const std::string& recipient) {
  std::vector<std::string> destinatarios;
  for (const std::string& pieza : partir(recipient, ';')) {
    if (pieza.find_first_of("\r\n") != std::string::npos) {
      throw std::runtime_error("un destinatario contiene un salto de línea");
    }
    // Without the blanks around it: "a@x.com; b@y.com" must not become "< b@y.com>". An empty piece
    // (";" at the end) is no recipient: the server's refusal of it would fail every night's mail.
    const std::string direccion = recortar(pieza, ESPACIOS_Y_TABULADORES);
    if (!direccion.empty()) destinatarios.push_back(direccion);
  }
  if (destinatarios.empty()) throw std::runtime_error("la lista de destinatarios no tiene ninguna dirección");
  return destinatarios;
}

// The server's URL, with the name this machine greets with, and the message.
Envio preparar_envio(const std::string& host, std::optional<int> port, const std::string& username,
                     const std::string& password, const std::string& sender, const std::string& subject,
                     const std::string& body) {
  Envio envio;
  envio.host = host;
  envio.puerto = puerto_smtp(port);
  envio.starttls = usa_starttls(envio.puerto);
  const std::string ehlo = nombre_para_ehlo(envio.host, envio.puerto);
  const std::string host_url =
      envio.host.find(':') != std::string::npos ? "[" + envio.host + "]" : envio.host;
  // libcurl takes the EHLO name from the URL's path.
  char* ehlo_url = curl_easy_escape(nullptr, ehlo.c_str(), static_cast<int>(ehlo.size()));
  if (ehlo_url == nullptr) throw std::runtime_error("No hay memoria para preparar la conexión SMTP.");
  envio.url = std::string(envio.starttls ? "smtp://" : "smtps://") + host_url + ":" +
              std::to_string(envio.puerto) + "/" + ehlo_url;
  curl_free(ehlo_url);
  envio.username = username;
  envio.password = password;
  envio.sender = sender;
  envio.mensaje = mensaje_texto_plano(body, {{"Subject", subject},
                                             {"From", sender},
                                             {"Date", fecha_rfc5322_ahora()},
                                             {"Message-ID", identificador_mensaje(ehlo)}});
  return envio;
}

// What one session leaves: its refusals for good go to the failures at once; `siguientes` is who
// another session would try.
struct Ronda {
  std::vector<Rechazo> temporales;
  std::vector<std::string> siguientes;
  bool otra_vez = false;
};

Ronda repartir(const Sesion& sesion, const std::vector<std::string>& pendientes,
               std::vector<std::string>& fallas) {
  Ronda ronda;
  std::vector<std::string> rechazados_del_todo;
  for (const Rechazo& r : sesion.rechazados) {
    if (r.temporal()) {
      ronda.temporales.push_back(r);
    } else {
      fallas.push_back("el servidor rechazó al destinatario " + r.direccion + ": " + r.respuesta);
      rechazados_del_todo.push_back(r.direccion);
    }
  }
  const bool falla_temporal = sesion.falla && sesion.falla->temporal;
  if (falla_temporal) {
    // Nobody got the message: everyone not refused for good is tried again.
    for (const std::string& d : pendientes) {
      if (std::find(rechazados_del_todo.begin(), rechazados_del_todo.end(), d) == rechazados_del_todo.end())
        ronda.siguientes.push_back(d);
    }
  } else {
    for (const Rechazo& r : ronda.temporales) ronda.siguientes.push_back(r.direccion);
  }
  ronda.otra_vez = (sesion.falla ? falla_temporal : true) && !ronda.siguientes.empty();
  return ronda;
}

// What stood refused when the sessions ended, after `intentos` of them.
void anotar_ultima_ronda(const Sesion& sesion, const Ronda& ronda, int intentos,
                         std::vector<std::string>& fallas) {
  for (const Rechazo& r : ronda.temporales) {
    fallas.push_back("el servidor rechazó temporalmente al destinatario " + r.direccion + " (" +
                     veces(intentos) + "): " + r.respuesta);
  }
  if (sesion.falla) {
    fallas.push_back(sesion.falla->temporal
                         ? "rechazo temporal (" + veces(intentos) + "): " + sesion.falla->texto
                         : sesion.falla->texto);
  }
}

// Every failure of the send, one text each; empty when every recipient took the message.
std::vector<std::string> enviar(const std::optional<std::string>& smtp_server, std::optional<int> port,
                                const std::string& username, const std::string& password,
                                const std::string& sender, const std::string& recipient,
                                const std::string& subject, const std::string& body) {
  if (sender.find_first_of("\r\n") != std::string::npos)
    throw std::runtime_error("el remitente contiene un salto de línea");
  std::vector<std::string> pendientes = destinatarios_de(recipient);
  checar_servidor_smtp(smtp_server, port);
  const Envio envio = preparar_envio(*smtp_server, port, username, password, sender, subject, body);

  std::vector<std::string> fallas;
  Sesion sesion;
  Ronda ronda;
  int intentos = 0;
  // Temporary refusals are tried again after a pause; a signal ends the pauses, not the first
  // session, so that the run's log still goes out and the run can end.
  esperar(
      [&] {
        ++intentos;
        sesion = una_sesion(envio, pendientes);
        ronda = repartir(sesion, pendientes, fallas);
        pendientes = ronda.siguientes;
        return !ronda.otra_vez;
      },
      {.pausa = std::chrono::seconds(service_settings().mail_retry_pause),
       .ante_senal = AnteSenal::terminar,
       .intentos = INTENTOS_SMTP,
       .que = "esperar entre intentos de envío"});
  anotar_ultima_ronda(sesion, ronda, intentos, fallas);
  return fallas;
}

}  // namespace

std::string ultima_linea_smtp(const char* datos, size_t largo) {
  const std::string texto = recortar_final(std::string(datos, largo), "\r\n");
  auto pos = texto.find_last_of('\n');
  return pos == std::string::npos ? texto : texto.substr(pos + 1);
}

int puerto_smtp(std::optional<int> port) {
  return port.value_or(0) == 0 ? 465 : *port;
}

bool usa_starttls(int puerto) {
  return puerto == 25 || puerto == 587;
}

// The host goes into a URL, so only host-name and IP-literal characters are allowed.
void checar_servidor_smtp(const std::optional<std::string>& smtp_server, std::optional<int> port) {
  if (!smtp_server || smtp_server->empty())
    throw std::runtime_error("la cuenta de correo no tiene servidor SMTP");
  const bool ipv6 = smtp_server->find(':') != std::string::npos;
  for (unsigned char c : *smtp_server) {
    bool valido = std::isalnum(c) || c == '.' || c == '-' || (ipv6 ? c == ':' : c == '_');
    if (!valido) throw std::runtime_error("el nombre del servidor SMTP de la cuenta no es válido");
  }
  const int numero = puerto_smtp(port);
  if (numero < 1 || numero > 65535) throw std::runtime_error("el puerto SMTP de la cuenta no es válido");
}

ResultadoEnvio send_email_smtp(const std::optional<std::string>& smtp_server, std::optional<int> port,
                               const std::string& username, const std::string& password,
                               const std::string& sender, const std::string& recipient,
                               const std::string& subject, const std::string& body) {
  std::vector<std::string> fallas;
  try {
    fallas = enviar(smtp_server, port, username, password, sender, recipient, subject, body);
  } catch (const std::exception& e) {
    fallas = {e.what()};
  }
  ResultadoEnvio resultado;
  for (const std::string& falla : fallas) resultado.fallas.push_back(mensaje_error_smtp(falla));
  return resultado;
}

}  // namespace sanabase
