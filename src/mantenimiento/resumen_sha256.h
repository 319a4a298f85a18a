// SHA-256 of files, as lower-case hexadecimal text, read through nettle.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct sha256_ctx;

namespace sanabase {

class ResumenSha256 {
 public:
  ResumenSha256();
  ~ResumenSha256();
  ResumenSha256(const ResumenSha256&) = delete;
  ResumenSha256& operator=(const ResumenSha256&) = delete;
  void agregar(const char* datos, std::size_t largo);
  // The digest of everything added, in hexadecimal; the summary starts over afterwards.
  std::string hex();

 private:
  sha256_ctx* ctx_;
};

// The SHA-256 of the open file from its start to its end; `ruta` names it in a failure.
std::string sha256_de_descriptor(int fd, const std::string& ruta);
// The SHA-256 of the open file from where it stands to its end, read in blocks with
// checar_interrupcion between them (a signal stops it with Interrupcion), its cached pages dropped
// afterwards so that a long read does not push the databases' pages out. None when a read fails;
// `error` then holds the errno.
std::optional<std::string> sha256_por_bloques(int fd, int& error);
// The SHA-256 of the regular file `ruta` (a link is not followed).
std::string sha256_de_archivo(const std::string& ruta);

}  // namespace sanabase
