#include "correo/mime.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "correo/base64.h"
#include "util/error_sistema.h"

namespace sanabase {

namespace {

bool es_ascii(const std::string& texto) {
  for (char c : texto) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Lone LF and lone CR become CR LF; existing CR LF stays.
std::string con_crlf(const std::string& texto) {
  std::string salida;
  salida.reserve(texto.size() + texto.size() / 32);
  for (std::size_t i = 0; i < texto.size(); ++i) {
    char c = texto[i];
    if (c == '\r') {
      salida += "\r\n";
      // Skips the LF of a pair already written, so "a\r\nb" keeps one break while "a\r\rb" gets
      // two.
      if (i + 1 < texto.size() && texto[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      salida += "\r\n";
    } else {
      salida += c;
    }
  }
  return salida;
}

// 7bit content holds no NUL and no line over 998 octets (RFC 5322, 2.1.1); a log line that long
// (a tool's output on one line) goes as Base64 instead.
bool cabe_en_7bit(const std::string& texto_crlf) {
  // Counts on con_crlf having run: only CR LF ends a line here. The last line is measured too,
  // even without a break after it.
  std::size_t inicio = 0;
  for (;;) {
    const std::size_t fin = texto_crlf.find("\r\n", inicio);
    const std::size_t largo = (fin == std::string::npos ? texto_crlf.size() : fin) - inicio;
    if (largo > MAXIMO_LINEA_MIME) return false;
    if (fin == std::string::npos) break;
    inicio = fin + 2;
  }
  return texto_crlf.find('\0') == std::string::npos;
}

}  // namespace

std::string valor_cabecera_mime(const std::string& valor) {
  // Checked before encoding, so a line break fails even in a value that Base64 would have hidden.
  if (valor.find_first_of("\r\n") != std::string::npos) {
    throw std::runtime_error("un encabezado del mensaje contiene un salto de línea");
  }
  if (es_ascii(valor)) return valor;
  return "=?utf-8?b?" + base64_codificar(valor) + "?=";
}

std::string mensaje_texto_plano(const std::string& cuerpo,
                                const std::vector<std::pair<std::string, std::string>>& cabeceras) {
  const bool ascii = es_ascii(cuerpo);
  // Text with bytes of 0x80 or more goes as Base64 of the original, so it needs no converted copy.
  std::string crlf = ascii ? con_crlf(cuerpo) : std::string();
  const bool siete_bits = ascii && cabe_en_7bit(crlf);
  std::string mensaje = ascii ? "Content-Type: text/plain; charset=\"us-ascii\"\r\n"
                              : "Content-Type: text/plain; charset=\"utf-8\"\r\n";
  mensaje += "MIME-Version: 1.0\r\n";
  mensaje += siete_bits ? "Content-Transfer-Encoding: 7bit\r\n" : "Content-Transfer-Encoding: base64\r\n";
  for (const auto& [nombre, valor] : cabeceras)
    mensaje += nombre + ": " + valor_cabecera_mime(valor) + "\r\n";
  mensaje += "\r\n";
  // Base64 of the text as it is, line ends included, like the utf-8 case.
  mensaje += siete_bits ? crlf : base64_lineas_mime(cuerpo);
  return mensaje;
}

std::string fecha_rfc5322(const std::tm& local) {
  // Names from RFC 5322 itself: the locale must not translate them.
  static const char* const DIAS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const MESES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_gmtoff is in seconds east of UTC: -12600 gives -210 minutes, then 210 / 60 and 210 % 60,
  // written "-0330". The sign is printed apart because an offset such as -30 minutes has zero
  // hours and would lose it.
  const long desfase = local.tm_gmtoff / 60;
  const long absoluto = desfase < 0 ? -desfase : desfase;
  char texto[64];
  std::snprintf(texto, sizeof texto, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", DIAS[local.tm_wday % 7],
                local.tm_mday, MESES[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, desfase < 0 ? '-' : '+', absoluto / 60, absoluto % 60);
  return texto;
}

std::string fecha_rfc5322_ahora() {
  const std::time_t ahora = std::time(nullptr);
  std::tm local{};
  // The _r form fills our own tm, tm_gmtoff included, rather than a buffer shared by the process.
  if (localtime_r(&ahora, &local) == nullptr) {
    throw std::runtime_error("No fue posible obtener la fecha local para el encabezado Date.");
  }
  return fecha_rfc5322(local);
}

std::string identificador_mensaje(const std::string& dominio) {
  unsigned char azar[16];
  std::size_t hecho = 0;
  while (hecho < sizeof azar) {
    const ssize_t n = ::getrandom(azar + hecho, sizeof azar - hecho, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw std::runtime_error(
          texto_no_fue_posible("obtener bytes aleatorios (getrandom) para el Message-ID", errno));
    }
    hecho += static_cast<std::size_t>(n);
  }
  std::string id = "<";
  char par[3];
  for (unsigned char b : azar) {
    std::snprintf(par, sizeof par, "%02x", b);
    id += par;
  }
  return id + "@" + dominio + ">";
}

}  // namespace sanabase
