// The server's gbak and gfix tools: the check of gbak's path and the steps of a maintenance cycle,
// each given the file it acts on. The password reaches the tools on their standard input, never on
// a command line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ejecucion/errores.h"
#include "empresa/rutas_empresa.h"
#include "respaldos/historial.h"

namespace sanabase {

// Time limits of the gfix steps (gbak runs without a limit), and how a step that the server
// refused at its start is tried again. Tests may shorten them.
struct LimitesHerramientas {
  std::chrono::milliseconds shutdown{std::chrono::seconds(20)};
  // The least a validation gets; a large database gets more (limite_validacion).
  std::chrono::milliseconds validacion{std::chrono::seconds(300)};
  int intentos = 10;
  std::chrono::milliseconds pausa_reintento{std::chrono::seconds(1)};
  // The first validation meets the ERP's sessions knocking at the company's database every few
  // milliseconds: each refused attempt counts as an attachment for a moment, so it is tried again
  // soon and often, as the online step is.
  int intentos_validacion = 400;
  std::chrono::milliseconds pausa_validacion{std::chrono::milliseconds(50)};
  // How long the online step waits for a session that holds the one attachment of a database in
  // single-user shutdown; unset: the setting ONLINE_WAIT_SECONDS.
  std::optional<std::chrono::milliseconds> espera_conexion_ocupada;
  // How long gbak may go without progress; unset: the setting TOOL_STALL_SECONDS.
  std::optional<std::chrono::milliseconds> sin_progreso_gbak;
};
LimitesHerramientas& limites_herramientas();

// The online step could not run: another session held the database's one attachment for the whole
// wait. The database is still out of service; the journal keeps the step for the next run.
class ConexionOcupada : public ErrorGfix {
  using ErrorGfix::ErrorGfix;
};

// Fails with GbakRutaIncorrecta when `ruta_gbak` is not an existing regular file.
void checar_gbak();

// gfix's path: `ruta_gbak` with every "gbak" in it replaced by "gfix".
std::string ruta_gfix_de(const std::string& ruta_gbak);

// Before the company's database leaves service: the server must answer a login within its limit
// (else ServidorNoResponde, which ends the run), and the database must be in normal service (else
// ErrorGfix: someone else shut it down, and it is left as it is).
void checar_antes_de_desconectar(const std::string& ruta);

// "offline" (failing when anybody is attached) or "online" (waiting a bounded time for a session
// that holds the one attachment) on `ruta`, both through the server; sets `ruta_gfix` and
// `ruta_bd_shutdown` first. An offline step that failed or was stopped after it took effect sets
// `desconexion_exitosa` all the same, so that the cycle brings the database online. An online step
// that the server stalls or drops is tried again once it answers, within the same wait. Fails with
// ErrorGfix, ConexionOcupada, or ServidorNoResponde when the server was silent for the whole wait.
// `rutas` are the company's: what fails on `rutas.bd` leaves the company out of service, and says so.
void shutdown(const std::string& operacion, const std::string& ruta, const RutasEmpresa& rutas);

// The command that brings `ruta` online by hand, for the texts that ask for it.
std::string orden_en_linea(const std::string& ruta);

// The online step where the database's state is not known (after an interruption): true when
// it went back online, false when it already was. Fails as the online step of shutdown does.
bool poner_en_linea_si_hace_falta(const std::string& ruta, const RutasEmpresa& rutas);

// Validation reads the whole file: its limit grows with the size, at a rate far below the slowest
// measured (doc/guia.md, "Time limits"), and is never below limites_herramientas().validacion.
inline constexpr std::uintmax_t BYTES_POR_SEGUNDO_VALIDACION = 20'000'000;
std::chrono::milliseconds limite_validacion(std::uintmax_t tamano);

// Full validation of `ruta`, through the server. Fails with ErrorGfix.
void diagnosticar(const std::string& ruta);

// Backup of `origen` into `rutas.respaldo`. gbak writes it under a temporary name beside it (a
// failed backup removes the file it was writing), which takes the name only once gbak succeeded.
// Then, before it takes the name, `ceder` makes way (the store's rotation; a failure fails the step,
// a returned text is logged once the step's line has ended; without it the new one replaces the
// old), and `antes_de_nombrar` gets the new backup (its path and time; no SHA-256, which is read
// later) and its size. Returns the new backup's modification time. Fails with ErrorGbak.
std::int64_t respaldar(
    const RutasEmpresa& rutas, const std::string& origen,
    const std::function<std::optional<std::string>()>& ceder = {},
    const std::function<void(const RespaldoVerificado&, std::uintmax_t)>& antes_de_nombrar = {});

// Restore of `rutas.respaldo` into the new file `destino` (never over an existing one),
// with the page size of `original` when that is larger than the usual one; `al_iniciar`, when set,
// gets gbak's pid as soon as it runs. Fails with ErrorGbak.
void restaurar(const RutasEmpresa& rutas, const std::string& destino, const std::string& original,
               const std::function<void(pid_t)>& al_iniciar = {});
// The same from the backup file `respaldo`; with `leer_en_cliente`, gbak reads it itself instead
// of the server (a file the server's account may not read, such as a verified copy).
void restaurar_desde(const std::string& respaldo, const std::string& destino, const std::string& original,
                     const std::function<void(pid_t)>& al_iniciar = {}, bool leer_en_cliente = false);

// "127.0.0.1:" and the file's absolute path: the file as the local server names it.
std::string ruta_por_servidor(const std::string& ruta);

}  // namespace sanabase
