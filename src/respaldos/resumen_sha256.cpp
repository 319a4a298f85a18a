#include "respaldos/resumen_sha256.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/senales.h"

namespace sanabase {

namespace {

constexpr std::size_t BLOQUE = 1 << 20;

std::string lectura_fallida(const std::string& ruta, int error) {
  return texto_no_fue_posible("leer el archivo " + ruta, error);
}

// The open file from where it stands to its end, `seguir` asked before each block: the digest, or
// nullopt when a read fails (`error` holds its errno) or `seguir` said stop (`error` is 0).
std::optional<std::string> resumir_hasta_el_fin(int fd, const std::function<bool()>& seguir, int& error) {
  error = 0;
  ResumenSha256 resumen;
  std::vector<char> bloque(BLOQUE);
  while (seguir()) {
    const ssize_t n = ::read(fd, bloque.data(), bloque.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return std::nullopt;
    }
    if (n == 0) return resumen.hex();
    resumen.agregar(bloque.data(), static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// The regular file `ruta`, a link not followed.
Fd abrir_para_resumir(const std::string& ruta) {
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    throw std::runtime_error(texto_no_fue_posible("abrir el archivo " + ruta, errno));
  }
  return fd;
}

}  // namespace

ResumenSha256::ResumenSha256() : ctx_(new sha256_ctx) {
  sha256_init(ctx_);
}

ResumenSha256::~ResumenSha256() {
  delete ctx_;
}

void ResumenSha256::agregar(const char* datos, std::size_t largo) {
  sha256_update(ctx_, largo, reinterpret_cast<const uint8_t*>(datos));
}

std::string ResumenSha256::hex() {
  uint8_t resumen[SHA256_DIGEST_SIZE];
  sha256_digest(ctx_, SHA256_DIGEST_SIZE, resumen);
  static const char* const DIGITOS = "0123456789abcdef";
  std::string texto;
  for (uint8_t b : resumen) {
    texto += DIGITOS[b >> 4];
    texto += DIGITOS[b & 0xf];
  }
  return texto;
}

std::string sha256_de_descriptor(int fd, const std::string& ruta) {
  if (::lseek(fd, 0, SEEK_SET) < 0) throw std::runtime_error(lectura_fallida(ruta, errno));
  int error = 0;
  const std::optional<std::string> sha = resumir_hasta_el_fin(
      fd, [] { return true; }, error);
  if (!sha) throw std::runtime_error(lectura_fallida(ruta, error));
  return *sha;
}

std::optional<std::string> sha256_por_bloques(int fd, int& error) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::optional<std::string> sha = resumir_hasta_el_fin(
      fd,
      [] {
        checar_interrupcion();
        return true;
      },
      error);
  if (sha) ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return sha;
}

std::string sha256_de_archivo(const std::string& ruta) {
  const Fd fd = abrir_para_resumir(ruta);
  return sha256_de_descriptor(fd.get(), ruta);
}

Sha256EnParalelo::Sha256EnParalelo(std::string ruta) : ruta_(std::move(ruta)) {
  try {
    hilo_ = std::thread([this] { leer(); });
  } catch (const std::system_error&) {
    // No thread: esperar() reads the file on the caller's.
  }
}

Sha256EnParalelo::~Sha256EnParalelo() {
  parar_ = true;
  if (hilo_.joinable()) hilo_.join();
}

void Sha256EnParalelo::leer() {
  // Nothing may leave the thread: a failure is esperar()'s to raise.
  try {
    const Fd fd = abrir_para_resumir(ruta_);
    int error = 0;
    // No cache advice: the restore reads these same pages meanwhile.
    const std::optional<std::string> sha = resumir_hasta_el_fin(
        fd.get(), [this] { return !parar_; }, error);
    if (sha) {
      resultado_ = *sha;
    } else {
      fallo_ = error != 0 ? lectura_fallida(ruta_, error) : "Se dejó de leer el archivo " + ruta_ + ".";
    }
  } catch (const std::exception& e) {
    fallo_ = e.what();
  }
}

std::string Sha256EnParalelo::esperar() {
  if (hilo_.joinable()) {
    hilo_.join();
  } else if (resultado_.empty() && fallo_.empty()) {
    leer();
  }
  if (!fallo_.empty()) throw std::runtime_error(fallo_);
  return resultado_;
}

}  // namespace sanabase
