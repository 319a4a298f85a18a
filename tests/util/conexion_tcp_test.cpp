// probar_conexion_tcp against real loopback sockets: one that listens, a closed port, a listener
// whose queue is full (it never answers), and a name that resolves to nothing.
#include "util/conexion_tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "util/descriptor.h"

using namespace sanabase;

namespace {

// A TCP socket on 127.0.0.1 at a port the system picks; listening with room for `cola` pending
// connections, or closed again (a port where nobody listens) when `cola` is negative.
int puerto_local(Fd& fd, int cola) {
  fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_TRUE(fd);
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t largo = sizeof dir;
  EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
  EXPECT_EQ(::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&dir), &largo), 0);
  if (cola >= 0) {
    EXPECT_EQ(::listen(fd.get(), cola), 0);
  } else {
    fd.reset();
  }
  return ntohs(dir.sin_port);
}

TEST(ConexionTcp, ListeningClosedSilentAndUnknownServers) {
  Fd escucha;
  const int abierto = puerto_local(escucha, 5);
  EXPECT_EQ(probar_conexion_tcp("127.0.0.1", abierto, 5), std::nullopt);
  EXPECT_EQ(probar_conexion_tcp("localhost", abierto, 5), std::nullopt);

  Fd cerrado_fd;
  const int cerrado = puerto_local(cerrado_fd, -1);
  EXPECT_EQ(probar_conexion_tcp("127.0.0.1", cerrado, 5), "no fue posible conectar: Connection refused");

  // A queue of one, taken by a first connection that nobody accepts: the kernel drops the next
  // one's handshake, as a firewall that drops packets would.
  Fd lleno;
  const int silencioso = puerto_local(lleno, 0);
  ASSERT_EQ(probar_conexion_tcp("127.0.0.1", silencioso, 5), std::nullopt);
  EXPECT_EQ(probar_conexion_tcp("127.0.0.1", silencioso, 1),
            "no fue posible conectar: el servidor no respondió en 1 s");

  const auto motivo = probar_conexion_tcp("no-existe.invalid", 465, 5);
  ASSERT_TRUE(motivo);
  EXPECT_EQ(motivo->rfind("no fue posible conectar: no se encontró la dirección de no-existe.invalid (", 0),
            0u)
      << *motivo;
}

}  // namespace
