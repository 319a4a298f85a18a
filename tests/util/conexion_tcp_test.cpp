// probar_conexion_tcp against real loopback sockets: one that listens, a closed port, a listener
// whose queue is full (it never answers), and a name that resolves to nothing; and the processes
// that hold connections to a port.
#include "util/conexion_tcp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Connects to 127.0.0.1:`puerto`; the connection is the returned descriptor's.
Fd conectar(int puerto) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in dir{};
  dir.sin_family = AF_INET;
  dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  dir.sin_port = htons(static_cast<uint16_t>(puerto));
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
  return fd;
}

// A child that holds a connection to the port, and this process's own connection: only the child
// counts, by pid and name; once it is gone, nobody does.
TEST(ConexionTcp, ProcessesHoldingConnectionsToAPortAreFoundByTheirSockets) {
  Fd escucha;
  const int puerto = puerto_local(escucha, 5);
  EXPECT_TRUE(procesos_conectados_a(puerto).empty());
  const Fd propia = conectar(puerto);
  EXPECT_TRUE(procesos_conectados_a(puerto).empty());

  int listo[2];
  ASSERT_EQ(::pipe(listo), 0);
  const pid_t hijo = ::fork();
  ASSERT_GE(hijo, 0);
  if (hijo == 0) {
    const Fd suya = conectar(puerto);
    const char c = 'x';
    if (::write(listo[1], &c, 1) != 1) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(listo[0], &c, 1), 1);
  const std::vector<ProcesoConectado> procesos = procesos_conectados_a(puerto);
  ASSERT_EQ(procesos.size(), 1u);
  EXPECT_EQ(procesos[0].pid, hijo);
  EXPECT_FALSE(procesos[0].comando.empty());
  ::kill(hijo, SIGKILL);
  ::waitpid(hijo, nullptr, 0);
  ::close(listo[0]);
  ::close(listo[1]);
  EXPECT_TRUE(procesos_conectados_a(puerto).empty());
}

}  // namespace
