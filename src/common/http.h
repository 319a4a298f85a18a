// A small libcurl layer: global set-up once, RAII for easy handles and header lists, the trust and
// time-limit settings shared by every mail exchange, and an HTTPS POST. Never verbose.
#pragma once

#include <curl/curl.h>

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

// Peer and host verification against the system's authorities plus CA_FILE when set, the
// connect and exchange limits of MAIL_TIMEOUT, and only `protocolo` ("https", "smtps").
void configurar_conexion_segura(CURL* h, const char* protocolo);

struct RespuestaHttp {
  long status = 0;
  std::string cuerpo;
};

// One HTTPS POST. An answer of any status is returned; no answer (name, connection, TLS, time
// limit) fails with a std::runtime_error naming `destino`. Redirects are not followed.
RespuestaHttp http_post(const std::string& url, const std::vector<std::string>& cabeceras,
                        const std::string& cuerpo, const std::string& destino);

// application/x-www-form-urlencoded body of the pairs, in their order.
std::string formulario_url(const std::vector<std::pair<std::string, std::string>>& campos);

}  // namespace sanabase
