// Owns one file descriptor and closes it on every path.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "util/error_sistema.h"

namespace sanabase {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& otro) noexcept : fd_(std::exchange(otro.fd_, -1)) {}
  Fd& operator=(Fd&& otro) noexcept {
    if (this != &otro) {
      reset();
      fd_ = std::exchange(otro.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports a failure (on a written file, close can be where a write error shows).
  void close_checked(const std::string& sujeto) {
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) {
      throw std::runtime_error(texto_no_fue_posible("cerrar " + sujeto, errno));
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace sanabase
