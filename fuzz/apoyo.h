// Shared by the fuzz targets: a file in memory for the readers that take a path, a quiet standard
// output, and the check that stops the run when a property of the program does not hold.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>

namespace sanabase::fuzz {

// Stops with a report libFuzzer keeps as a crash, input included.
#define EXIGIR(condicion)                                                                         \
  do {                                                                                            \
    if (!(condicion)) {                                                                           \
      std::fprintf(stderr, "propiedad incumplida: %s (%s:%d)\n", #condicion, __FILE__, __LINE__); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)

// One file in memory, rewritten for every input; readers open it by its /proc path.
class ArchivoEnMemoria {
 public:
  ArchivoEnMemoria() : fd_(::memfd_create("sanabase-fuzz", MFD_CLOEXEC)) {
    if (fd_ < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    ruta_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  ~ArchivoEnMemoria() { ::close(fd_); }
  ArchivoEnMemoria(const ArchivoEnMemoria&) = delete;
  ArchivoEnMemoria& operator=(const ArchivoEnMemoria&) = delete;

  void escribir(const uint8_t* datos, size_t largo) {
    if (::ftruncate(fd_, 0) != 0) {
      std::perror("ftruncate");
      std::abort();
    }
    if (largo > 0 && ::pwrite(fd_, datos, largo, 0) != static_cast<ssize_t>(largo)) {
      std::perror("pwrite");
      std::abort();
    }
  }
  const std::string& ruta() const { return ruta_; }

 private:
  int fd_;
  std::string ruta_;
};

// One code point in UTF-8, written out here so that the targets do not check the program's own
// encoder against itself.
inline std::string codificar_utf8(char32_t c) {
  std::string r;
  if (c < 0x80) {
    r += static_cast<char>(c);
  } else if (c < 0x800) {
    r += static_cast<char>(0xC0 | (c >> 6));
    r += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    r += static_cast<char>(0xE0 | (c >> 12));
    r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    r += static_cast<char>(0xF0 | (c >> 18));
    r += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    r += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    r += static_cast<char>(0x80 | (c & 0x3F));
  }
  return r;
}

// The readers print their findings for the administrator; the fuzzer's own report is on stderr.
inline void silenciar_salida() {
  int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nulo < 0 || ::dup2(nulo, STDOUT_FILENO) < 0) {
    std::perror("/dev/null");
    std::abort();
  }
  ::close(nulo);
}

}  // namespace sanabase::fuzz
