// Whether a TCP server listens: one connection opened and closed again, nothing sent.
#pragma once

#include <optional>
#include <string>

namespace sanabase {

// Connects to `host`:`puerto` (each address the name resolves to, in turn, within `segundos` in
// all) and closes the connection at once. nullopt when one address accepted; otherwise why not,
// e.g. "no fue posible conectar: Connection refused". A received signal ends the wait as
// Interrupcion.
std::optional<std::string> probar_conexion_tcp(const std::string& host, int puerto, long segundos);

}  // namespace sanabase
