// How long a file move waits for the server to let go of a database.
#pragma once

#include <chrono>

namespace sanabase {

// How long a file move waits for the server to let go of a database it still has open
// (a restore goes on in the server after its gbak dies). Tests may shorten it.
inline constexpr std::chrono::milliseconds ESPERA_SERVIDOR_LIBRE{std::chrono::seconds(60)};
std::chrono::milliseconds& espera_servidor_libre();

}  // namespace sanabase
