// A small libcurl layer: global set-up once, RAII for easy handles and header lists, the trust and
// time-limit settings shared by every mail exchange, and an HTTPS POST. Never verbose.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace sanabase {

class CurlEasy {
 public:
  CurlEasy();
  ~CurlEasy();
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;
  CURL* get() const { return h_; }

 private:
  CURL* h_;
};

class CurlSlist {
 public:
  CurlSlist() = default;
  ~CurlSlist();
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  void agregar(const std::string& linea);
  curl_slist* get() const { return lista_; }

 private:
  curl_slist* lista_ = nullptr;
};

// Fails with a text that names `que` and libcurl's reason when `codigo` is not CURLE_OK.
void curl_comprobar(CURLcode codigo, const char* que);

// Peer and host verification against the system's authorities plus CA_FILE when set, MAIL_TIMEOUT
// as the limit for connecting and for any stall (no progress, or no server reply, for that many
// seconds), and only `protocolo` ("https", "smtps").
void configurar_conexion_segura(CURL* h, const char* protocolo);

// Larger answers from a mail service are a failure: no answer of theirs comes near it.
inline constexpr std::size_t MAXIMO_RESPUESTA_HTTP = 1024 * 1024;

struct RespuestaHttp {
  long status = 0;
  std::string cuerpo;
};

// One HTTPS POST. An answer of any status is returned; no answer (name, connection, TLS, time
// limit) or an answer beyond MAXIMO_RESPUESTA_HTTP fails with a std::runtime_error naming
// `destino`. Redirects are not followed.
RespuestaHttp http_post(const std::string& url, const std::vector<std::string>& cabeceras,
                        const std::string& cuerpo, const std::string& destino);

// application/x-www-form-urlencoded body of the pairs, in their order.
std::string formulario_url(const std::vector<std::pair<std::string, std::string>>& campos);

}  // namespace sanabase
