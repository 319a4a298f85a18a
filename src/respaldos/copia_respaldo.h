// After a successful cycle: the new backup's SHA-256 and, when BACKUP_COPY_DIR names a folder
// (normally another disk or a network mount), a verified copy of it there, with the same
// generations as the backup folder keeps.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "respaldos/historial.h"

namespace sanabase {

// Copies `origen` to `destino`: a new file at "{destino}.tmp", flushed, its cached pages dropped
// and read back from the disk, its SHA-256 compared with the source's; only then kept generations
// shift and it takes its name. Returns the SHA-256. Fails with a text naming the file; a failed
// copy leaves nothing behind. A signal (Interrupcion) stops it the same way. The copy standing at
// `destino` gives way as ceder_nombre says, by its record in `historial`. The copy is owner-only.
std::string copiar_verificado(const std::string& origen, const std::string& destino, int conservar,
                              const std::vector<RegistroHistorial>& historial = {});

// The current company's new backup `r` (its path and time) after its successful cycle: its
// checksum, and its copy when a copy folder is set, with one log line for the copy (done or why
// not). Only an interruption leaves it; the company's maintenance counts as done whatever becomes
// of the copy.
void asegurar_respaldo(RespaldoVerificado& r);

// The checksum of a backup that a failed cycle wrote, so that the history proves it too. A failure
// to read it is one log line.
void sumar_respaldo(RespaldoVerificado& r);

}  // namespace sanabase
