// One question to the server that cannot hang the run: a server that stopped answering (stopped,
// or wedged on its shared memory) makes every login wait for good, inside the client library.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "firebird/conexion.h"

namespace sanabase {

// How long a login and its one question may take. Tests may change it.
inline constexpr std::chrono::milliseconds LIMITE_RESPUESTA_SERVIDOR{std::chrono::seconds(10)};
std::chrono::milliseconds& limite_respuesta_servidor();

// Attaches through the database profile `nombre_perfil`, runs `sql` and gives its first row, on a
// thread of its own bounded by limite_respuesta_servidor(). A client failure is raised as it is;
// no answer in time fails with ServidorNoResponde (the thread is left to end when the server
// answers, holding nothing of the caller's).
std::optional<Fila> primera_fila_con_limite(const std::string& nombre_perfil, const std::string& sql);

// The text of ServidorNoResponde for a login to `que`, with what to do about the server.
std::string texto_servidor_no_responde(const std::string& que);

}  // namespace sanabase
