// The server's gbak and gfix tools: the check of gbak's path and the five steps of a maintenance
// cycle. The password reaches the tools on their standard input, never on a command line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace sanabase {

// Time limits of the gfix steps; gbak runs without a limit. Tests may shorten them.
struct LimitesHerramientas {
  std::chrono::milliseconds shutdown{std::chrono::seconds(20)};
  std::chrono::milliseconds validacion{std::chrono::seconds(300)};
};
LimitesHerramientas& limites_herramientas();

// Fails with GbakRutaIncorrecta when `ruta_gbak` is not an existing regular file.
void checar_gbak();

// "offline" or "online" on `ruta_bd_shutdown`; sets `ruta_gfix` and `ruta_bd_shutdown` first.
// Fails with ErrorGfix.
void shutdown(const std::string& operacion);

// The online step where the database's state is not known (after an interruption): true when
// it went back online, false when gfix answered that it already was. Fails with ErrorGfix.
bool poner_en_linea_si_hace_falta();

// Full validation of `ruta_bd_actual`. Fails with ErrorGfix.
void diagnosticar();

// Backup of `ruta_bd_actual` into `ruta_respaldo_bd_actual`. gbak writes it under a temporary
// name beside it (a failed backup removes the file it was writing), which replaces the previous
// backup only once gbak succeeded. Fails with ErrorGbak.
void respaldar();
std::string ruta_respaldo_temporal();

// Restore of `ruta_respaldo_bd_actual` into `ruta_restaurar`; `al_iniciar`, when set, gets gbak's
// pid as soon as it runs. Fails with ErrorGbak.
void restaurar(const std::function<void(pid_t)>& al_iniciar = {});

}  // namespace sanabase
