// Free space for one maintenance cycle, checked before the database leaves service: the backup
// is written beside the previous one, and the restore needs a file as large as the database.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "empresa/rutas_empresa.h"

namespace sanabase {

// How the space text ends when the cycle has changed nothing.
inline constexpr const char* SIN_CAMBIOS = "La base de datos sigue en línea y no se cambió ningún archivo.";

// Room left above a restored file of the database's size.
constexpr std::int64_t MARGEN_ESPACIO = 16 * 1024 * 1024;

// Why the cycle on the files of `rutas` would run out of space (a Spanish text naming the folder and the
// bytes needed and free), or nullopt when there is room. A missing database file is left for the
// offline step to report; a backup folder not created yet counts as the folder above it.
std::optional<std::string> falta_de_espacio(const RutasEmpresa& rutas,
                                            const std::string& consecuencia = SIN_CAMBIOS);

// Fails the company's cycle (ErrorEmpresa) when falta_de_espacio() says so; `consecuencia` ends the
// text (what became of the database). In a cycle the space that other running cycles
// still need does not count as free: the first check waits for it (a signal ends the wait), unless
// the room is missing whatever they do, and takes the claim; a later one fails at once.
void checar_espacio_libre(const RutasEmpresa& rutas, const std::string& consecuencia = SIN_CAMBIOS);

// Before the restore, with the original set aside and the backup written: what free space the
// file system really has (a deleted file that someone holds open frees nothing), less what other
// running cycles still need, must take a file of the original's size and the margin. Fails the
// cycle (ErrorEmpresa) otherwise.
void checar_espacio_restauracion(const RutasEmpresa& rutas);

// Before a restore of a kept backup takes the database out of service: the data folder must take
// the restored file (`tamano` bytes, as far as known) and the margin; the database it replaces
// stays. Fails (ErrorEmpresa) otherwise.
void checar_espacio_para_restaurar(const RutasEmpresa& rutas, std::int64_t tamano);

// Cycles that run side by side on one file system need the sum of their space. Each cycle holds a
// claim, from its start to its end, on the bytes it still needs on each file system: what its first
// space check asked for, less what the files it writes already take. Claims are taken in the order
// of the cycles' turns (ContextoCiclo::turno, their start): a first check waits until every earlier
// cycle has taken its own. Outside a cycle there is no claim.

// This thread's cycle starts writing the file `ruta`: its size comes off the claim as it grows.
void espacio_escribiendo(const std::string& ruta);
// The file `ruta` is written and in place: its size comes off the claim for good.
void espacio_escrito(const std::string& ruta);

}  // namespace sanabase
