// SHA-256 of files, as lower-case hexadecimal text, read through nettle.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>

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

// The SHA-256 of the file `ruta`, read on a thread of its own from construction on, so that it
// costs no wall time beside a step that takes longer (the restore reads the same file). The
// thread touches no run state and logs nothing. Where no thread can start, the file is read in
// esperar(). Destruction stops the reading and waits for it.
class Sha256EnParalelo {
 public:
  explicit Sha256EnParalelo(std::string ruta);
  ~Sha256EnParalelo();
  Sha256EnParalelo(const Sha256EnParalelo&) = delete;
  Sha256EnParalelo& operator=(const Sha256EnParalelo&) = delete;
  // Waits for the reading: the digest, or the failure of sha256_de_archivo (a text naming the call
  // and the path) as std::runtime_error. Once only.
  std::string esperar();

 private:
  void leer();

  std::string ruta_;
  std::atomic<bool> parar_{false};
  std::string resultado_;
  std::string fallo_;
  std::thread hilo_;
};

}  // namespace sanabase
