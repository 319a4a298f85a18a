// The program's exit statuses. Every command returns one; the dispatcher only passes it on.
#pragma once

namespace sanabase {

inline constexpr int SALIDA_OK = 0;
inline constexpr int SALIDA_CONFIG_AJENA = 1;
inline constexpr int SALIDA_USO = 2;
inline constexpr int SALIDA_FALLO = 3;

// --verify answers as a monitoring plugin does: warning, critical, unknown.
inline constexpr int SALIDA_AVISO = 1;
inline constexpr int SALIDA_CRITICA = 2;
inline constexpr int SALIDA_DESCONOCIDA = 3;

}  // namespace sanabase
