#include "correo/http.h"

#include <mutex>
#include <stdexcept>

#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/error_sistema.h"

namespace sanabase {

namespace {

// When the lambda throws, call_once leaves the flag unset, so the next CurlEasy tries the
// initialisation again.
void iniciar_curl_una_vez() {
  static std::once_flag bandera;
  std::call_once(bandera, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      throw std::runtime_error("No fue posible iniciar la biblioteca libcurl.");
    }
  });
}

// Lives on http_post's stack for the length of the transfer; excedida tells a stop at the size
// limit from other write errors.
struct Recepcion {
  std::string* cuerpo;
  bool excedida = false;
};

// A piece is taken whole or not at all: a body of exactly 1048576 bytes passes, and the piece that
// would go one byte beyond is dropped.
size_t acumular(char* datos, size_t tam, size_t n, void* destino) {
  auto* recepcion = static_cast<Recepcion*>(destino);
  if (recepcion->cuerpo->size() + tam * n > MAXIMO_RESPUESTA_HTTP) {
    recepcion->excedida = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  recepcion->cuerpo->append(datos, tam * n);
  return tam * n;
}

}  // namespace

CurlEasy::CurlEasy() {
  // Must come before curl_easy_init, which would otherwise run a global initialisation of its own,
  // outside the once flag.
  iniciar_curl_una_vez();
  h_ = curl_easy_init();
  if (h_ == nullptr) throw std::runtime_error("No fue posible crear una conexión de libcurl.");
}

CurlEasy::~CurlEasy() {
  curl_easy_cleanup(h_);
}

CurlSlist::~CurlSlist() {
  curl_slist_free_all(lista_);
}

void CurlSlist::agregar(const std::string& linea) {
  // The append copies the text, so linea need not outlive the call. On failure it returns null and
  // leaves the old list intact; lista_ still holds it for the destructor.
  curl_slist* nueva = curl_slist_append(lista_, linea.c_str());
  if (nueva == nullptr) throw std::runtime_error("No hay memoria para preparar la conexión de libcurl.");
  lista_ = nueva;
}

void curl_comprobar(CURLcode codigo, const char* que) {
  if (codigo != CURLE_OK) {
    throw std::runtime_error(texto_no_fue_posible(que, curl_easy_strerror(codigo)));
  }
}

void configurar_conexion_segura(CURL* h, const char* protocolo) {
  const ServiceSettings& ajustes = service_settings();
  curl_comprobar(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocolo),
                 "limitar el protocolo de la conexión");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L), "activar la verificación del certificado");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L),
                 "activar la verificación del nombre del servidor");
  // Keeps libcurl from using signals for its timeouts, which would act on the whole process.
  curl_comprobar(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L), "desactivar las señales de libcurl");
  // MAIL_TIMEOUT bounds connecting (TLS included) and every stall, never the whole exchange: a large
  // log on a slow link may take longer as long as it keeps moving.
  curl_comprobar(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, ajustes.mail_timeout),
                 "fijar el límite de conexión");
  // Together with the time below: a transfer slower than 1 byte per second for mail_timeout
  // seconds is ended.
  curl_comprobar(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L), "fijar el límite de espera");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, ajustes.mail_timeout),
                 "fijar el límite de espera");
  // SMTP replies are awaited outside the transfer proper, where the speed check does not look.
  curl_comprobar(curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, ajustes.mail_timeout),
                 "fijar el límite de espera de respuesta");
  if (ajustes.ca_file.empty()) return;

  // CURLOPT_CAINFO would replace the system bundle; a blob of both keeps the system's authorities.
  std::string autoridades;
  char* sistema = nullptr;
  // With no path set on the handle, this gives libcurl's built-in default bundle, or null when it
  // has none; then CA_FILE's authorities stand alone.
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &sistema) == CURLE_OK && sistema != nullptr &&
      es_archivo_regular(sistema)) {
    autoridades = leer_archivo_completo(sistema, "el almacén de certificados del sistema");
    // A bundle without a final line break would otherwise run into the first BEGIN line of
    // CA_FILE.
    autoridades += "\n";
  }
  try {
    autoridades += leer_archivo_completo(ajustes.ca_file, "el archivo de autoridades");
  } catch (const std::runtime_error&) {
    throw std::runtime_error(
        "No fue posible leer el archivo de autoridades de certificación del ajuste CA_FILE.");
  }
  // The copy flag is needed because autoridades is destroyed on return, before the transfer uses
  // the certificates.
  curl_blob blob{autoridades.data(), autoridades.size(), CURL_BLOB_COPY};
  curl_comprobar(curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob), "cargar las autoridades de certificación");
}

RespuestaHttp http_post(const std::string& url, const std::vector<std::string>& cabeceras,
                        const std::string& cuerpo, const std::string& destino) {
  CurlEasy curl;
  CURL* h = curl.get();
  configurar_conexion_segura(h, "https");
  CurlSlist lista;
  for (const auto& c : cabeceras) lista.agregar(c);
  // Without this libcurl would wait for a "100 Continue" on larger bodies.
  lista.agregar("Expect:");
  RespuestaHttp respuesta;
  char error[CURL_ERROR_SIZE] = "";
  curl_comprobar(curl_easy_setopt(h, CURLOPT_URL, url.c_str()), "fijar la dirección del servicio");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista.get()), "fijar los encabezados");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(cuerpo.size())),
                 "fijar el largo del envío");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_POSTFIELDS, cuerpo.c_str()), "fijar el contenido del envío");
  Recepcion recepcion{&respuesta.cuerpo};
  curl_comprobar(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, acumular), "preparar la lectura de la respuesta");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_WRITEDATA, &recepcion), "preparar la lectura de la respuesta");
  curl_comprobar(
      curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAXIMO_RESPUESTA_HTTP)),
      "fijar el tamaño máximo de la respuesta");
  curl_comprobar(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error), "preparar el texto de error");

  CURLcode codigo = curl_easy_perform(h);
  if (recepcion.excedida || codigo == CURLE_FILESIZE_EXCEEDED) {
    throw std::runtime_error("La respuesta de " + destino + " supera el límite de " +
                             std::to_string(MAXIMO_RESPUESTA_HTTP / (1024 * 1024)) + " MiB.");
  }
  if (codigo != CURLE_OK) {
    std::string detalle = error[0] != '\0' ? error : curl_easy_strerror(codigo);
    throw std::runtime_error(texto_no_fue_posible("comunicarse con " + destino, detalle));
  }
  curl_comprobar(curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &respuesta.status),
                 "leer el estado de la respuesta");
  return respuesta;
}

std::string formulario_url(const std::vector<std::pair<std::string, std::string>>& campos) {
  std::string salida;
  auto codificar = [&salida](const std::string& texto) {
    static const char* hex = "0123456789ABCDEF";
    // The bytes must be unsigned: a negative char would index hex out of range. For example, 0xC3
    // gives 12 and 3, written "%C3".
    for (unsigned char c : texto) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '.' || c == '_' || c == '~') {
        salida += static_cast<char>(c);
      } else if (c == ' ') {
        salida += '+';
      } else {
        salida += '%';
        salida += hex[c >> 4];
        salida += hex[c & 15];
      }
    }
  };
  for (const auto& [nombre, valor] : campos) {
    if (!salida.empty()) salida += '&';
    codificar(nombre);
    salida += '=';
    codificar(valor);
  }
  return salida;
}

}  // namespace sanabase
