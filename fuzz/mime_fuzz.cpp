// The MIME message builder. Whatever the subject, sender, recipients and body, the message has
// exactly its fixed headers, every line ends in CR LF and is at most 998 octets long, and the body
// reads back unchanged.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "apoyo.h"
#include "correo/base64.h"
#include "correo/mime.h"

using namespace sanabase;

namespace {

bool es_ascii(const std::string& s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string con_crlf(const std::string& s) {
  std::string r;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
      r += "\r\n";
    } else {
      r += s[i];
    }
  }
  return r;
}

std::vector<std::string> lineas_crlf(const std::string& s) {
  std::vector<std::string> lineas;
  std::size_t inicio = 0;
  for (std::size_t pos; (pos = s.find("\r\n", inicio)) != std::string::npos; inicio = pos + 2)
    lineas.push_back(s.substr(inicio, pos - inicio));
  EXIGIR(inicio == s.size());  // the last line ends in CR LF too
  return lineas;
}

// The length of the longest line, CR LF not counted; the last line need not end in one.
std::size_t linea_mas_larga(const std::string& s) {
  std::size_t mayor = 0, inicio = 0;
  for (std::size_t pos; (pos = s.find("\r\n", inicio)) != std::string::npos; inicio = pos + 2)
    mayor = std::max(mayor, pos - inicio);
  return std::max(mayor, s.size() - inicio);
}

// An ASCII value stands as it is; any other is one encoded word.
std::string valor_leido(const std::string& valor, bool ascii) {
  if (ascii) return valor;
  EXIGIR(valor.rfind("=?utf-8?b?", 0) == 0 && valor.size() >= 12 &&
         valor.compare(valor.size() - 2, 2, "?=") == 0);
  return base64_decodificar(valor.substr(10, valor.size() - 12));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  FuzzedDataProvider fdp(datos, largo);
  const bool gmail = fdp.ConsumeBool();
  const std::string uno = fdp.ConsumeRandomLengthString(512);
  const std::string dos = fdp.ConsumeRandomLengthString(512);
  const std::string cuerpo = fdp.ConsumeRemainingBytesAsString();
  // The SMTP sender names the subject and the sender; the Gmail sender the recipients and subject.
  const std::vector<std::pair<std::string, std::string>> cabeceras =
      gmail ? std::vector<std::pair<std::string, std::string>>{{"to", uno}, {"subject", dos}}
            : std::vector<std::pair<std::string, std::string>>{{"Subject", uno}, {"From", dos}};

  std::string mensaje;
  try {
    mensaje = mensaje_texto_plano(cuerpo, cabeceras);
  } catch (const std::runtime_error&) {
    EXIGIR((uno + dos).find_first_of("\r\n") != std::string::npos);
    return 0;
  }

  // No CR or LF stands apart from a CR LF pair, in the headers or the body.
  for (std::size_t i = 0; i < mensaje.size(); ++i) {
    if (mensaje[i] == '\r') EXIGIR(i + 1 < mensaje.size() && mensaje[i + 1] == '\n');
    if (mensaje[i] == '\n') EXIGIR(i > 0 && mensaje[i - 1] == '\r');
  }
  const std::size_t corte = mensaje.find("\r\n\r\n");
  EXIGIR(corte != std::string::npos);
  const std::vector<std::string> lineas = lineas_crlf(mensaje.substr(0, corte + 2));
  const std::string contenido = mensaje.substr(corte + 4);
  const bool ascii = es_ascii(cuerpo);
  const std::string crlf = con_crlf(cuerpo);
  const bool siete_bits = ascii && crlf.find('\0') == std::string::npos && linea_mas_larga(crlf) <= 998;
  EXIGIR(linea_mas_larga(mensaje) <= 998);

  EXIGIR(lineas.size() == 5);
  EXIGIR(lineas[0] == (ascii ? "Content-Type: text/plain; charset=\"us-ascii\""
                             : "Content-Type: text/plain; charset=\"utf-8\""));
  EXIGIR(lineas[1] == "MIME-Version: 1.0");
  EXIGIR(lineas[2] == (siete_bits ? "Content-Transfer-Encoding: 7bit" : "Content-Transfer-Encoding: base64"));
  for (std::size_t k = 0; k < 2; ++k) {
    const std::string prefijo = cabeceras[k].first + ": ";
    EXIGIR(lineas[3 + k].compare(0, prefijo.size(), prefijo) == 0);
    EXIGIR(valor_leido(lineas[3 + k].substr(prefijo.size()), es_ascii(cabeceras[k].second)) ==
           cabeceras[k].second);
  }

  if (siete_bits) {
    EXIGIR(contenido == crlf);
  } else {
    for (const std::string& linea : lineas_crlf(contenido)) EXIGIR(linea.size() <= 76);
    EXIGIR(base64_decodificar(contenido) == cuerpo);
  }
  return 0;
}
