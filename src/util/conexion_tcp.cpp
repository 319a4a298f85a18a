#include "util/conexion_tcp.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>

#include "util/descriptor.h"
#include "util/espera.h"

namespace sanabase {

namespace {

struct LiberarDirecciones {
  void operator()(addrinfo* lista) const { freeaddrinfo(lista); }
};

using Reloj = std::chrono::steady_clock;

// nullopt when the address accepted before `hasta`; otherwise the reason.
std::optional<std::string> conectar_a(const addrinfo& a, Reloj::time_point hasta, long segundos) {
  Fd fd(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
  if (!fd) return std::string("no fue posible crear el socket (socket): ") + std::strerror(errno);
  if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) == 0) return std::nullopt;
  if (errno != EINPROGRESS) return std::string("no fue posible conectar: ") + std::strerror(errno);
  const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - Reloj::now()).count();
  pollfd espera{fd.get(), POLLOUT, 0};
  if (esperar_descriptores({&espera, 1}, static_cast<int>(std::clamp<long long>(falta, 0, INT_MAX)),
                           AnteSenal::interrumpir, "esperar la conexión") != FinEspera::cumplida) {
    return "no fue posible conectar: el servidor no respondió en " + std::to_string(segundos) + " s";
  }
  int error = 0;
  socklen_t largo = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &largo) != 0) {
    return std::string("no fue posible leer el resultado de la conexión (getsockopt): ") +
           std::strerror(errno);
  }
  if (error == 0) return std::nullopt;
  return std::string("no fue posible conectar: ") + std::strerror(error);
}

}  // namespace

std::optional<std::string> probar_conexion_tcp(const std::string& host, int puerto, long segundos) {
  const Reloj::time_point hasta = Reloj::now() + std::chrono::seconds(segundos);
  addrinfo pista{};
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  const int r = ::getaddrinfo(host.c_str(), std::to_string(puerto).c_str(), &pista, &lista);
  if (r != 0) {
    const std::string causa = r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r);
    return "no fue posible conectar: no se encontró la dirección de " + host + " (" + causa + ")";
  }
  std::unique_ptr<addrinfo, LiberarDirecciones> direcciones(lista);
  std::optional<std::string> motivo = std::string("no fue posible conectar: el nombre no tiene direcciones");
  for (const addrinfo* a = lista; a != nullptr; a = a->ai_next) {
    motivo = conectar_a(*a, hasta, segundos);
    if (!motivo || Reloj::now() >= hasta) return motivo;
  }
  return motivo;
}

}  // namespace sanabase
