// Whether a TCP server listens: one connection opened and closed again, nothing sent.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace sanabase {

// Connects to `host`:`puerto` (each address the name resolves to, in turn, within `segundos` in
// all) and closes the connection at once. nullopt when one address accepted; otherwise why not,
// e.g. "no fue posible conectar: Connection refused". A received signal ends the wait as
// Interrupcion.
std::optional<std::string> probar_conexion_tcp(const std::string& host, int puerto, long segundos);

// A process of this machine (as this process's /proc shows them) with a TCP connection open to a
// port of this machine.
struct ProcesoConectado {
  pid_t pid = 0;
  std::string comando;  // its name, /proc/{pid}/comm
};

// The processes other than this one that hold an established connection to `puerto` on a local
// address, by pid; none when /proc cannot be read.
std::vector<ProcesoConectado> procesos_conectados_a(int puerto);

}  // namespace sanabase
