/*
 * Computes SHA-256 digests with nettle, feeding files block by block to ResumenSha256. The
 * descriptor functions read on the caller's thread: one rewinds first, the other starts where the
 * descriptor stands and can be interrupted. Sha256EnParalelo reads on a thread of its own and
 * leaves either resultado_ or fallo_, which esperar() looks at only after joining.
 */
#include "mantenimiento/resumen_sha256.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

// The header only declares sha256_ctx, so the context lives on the heap; this object owns it and
// the destructor frees it.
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
    // The high four bits go first: byte 0x3f becomes "3f", and the 32 bytes make 64 characters.
    texto += DIGITOS[b >> 4];
    texto += DIGITOS[b & 0xf];
  }
  return texto;
}

std::string sha256_de_descriptor(int fd, const std::string& ruta) {
  // Rewinding makes the digest cover the whole file whatever was read before; a descriptor that
  // cannot seek, such as a pipe, fails here.
  if (::lseek(fd, 0, SEEK_SET) < 0) {
    throw std::runtime_error("No fue posible leer el archivo " + ruta + ": " + texto_error_sistema(errno));
  }
  ResumenSha256 resumen;
  std::vector<char> bloque(BLOQUE);
  for (;;) {
    const ssize_t n = ::read(fd, bloque.data(), bloque.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw std::runtime_error("No fue posible leer el archivo " + ruta + ": " + texto_error_sistema(errno));
    }
    if (n == 0) break;
    resumen.agregar(bloque.data(), static_cast<std::size_t>(n));
  }
  return resumen.hex();
}

std::optional<std::string> sha256_por_bloques(int fd, int& error) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  ResumenSha256 resumen;
  std::vector<char> bloque(BLOQUE);
  for (;;) {
    // Asked before each read, so a signal waits for one block at most, not for the whole file.
    checar_interrupcion();
    const ssize_t n = ::read(fd, bloque.data(), bloque.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved at once, before the cleanup on return can change errno.
      error = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    resumen.agregar(bloque.data(), static_cast<std::size_t>(n));
  }
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  return resumen.hex();
}

std::string sha256_de_archivo(const std::string& ruta) {
  // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, and O_NOFOLLOW
  // makes it fail on a link.
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    throw std::runtime_error("No fue posible abrir el archivo " + ruta + ": " + texto_error_sistema(errno));
  }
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
  // Set before the join: leer() looks at it between blocks, so the destructor does not wait for
  // the rest of a large file.
  parar_ = true;
  if (hilo_.joinable()) hilo_.join();
}

void Sha256EnParalelo::leer() {
  Fd fd(::open(ruta_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    fallo_ = "No fue posible abrir el archivo " + ruta_ + ": " + texto_error_sistema(errno);
    return;
  }
  // No cache advice: the restore reads these same pages meanwhile.
  ResumenSha256 resumen;
  std::vector<char> bloque(BLOQUE);
  while (!parar_) {
    const ssize_t n = ::read(fd.get(), bloque.data(), bloque.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fallo_ = "No fue posible leer el archivo " + ruta_ + ": " + texto_error_sistema(errno);
      return;
    }
    if (n == 0) {
      resultado_ = resumen.hex();
      return;
    }
    resumen.agregar(bloque.data(), static_cast<std::size_t>(n));
  }
  // Reached only when parar_ ended the loop, so the digest of a partly read file is never left as
  // the result.
  fallo_ = "Se dejó de leer el archivo " + ruta_ + ".";
}

std::string Sha256EnParalelo::esperar() {
  // The first call joins the thread. Without a thread, the file is read here; a later call finds
  // one of the two texts filled and repeats that outcome without reading again.
  if (hilo_.joinable()) {
    hilo_.join();
  } else if (resultado_.empty() && fallo_.empty()) {
    leer();
  }
  if (!fallo_.empty()) throw std::runtime_error(fallo_);
  return resultado_;
}

}  // namespace sanabase
