// After a successful cycle: the new backup's SHA-256 and, when BACKUP_COPY_DIR names a folder
// (normally another disk or a network mount), a verified copy of it there, with the same
// generations as the backup folder keeps.
#pragma once

#include <string>

#include "mantenimiento/historial.h"

namespace sanabase {

// Copies `origen` to `destino`: a new file at "{destino}.tmp", flushed, its cached pages dropped
// and read back from the disk, its SHA-256 compared with the source's; only then kept generations
// shift and it takes its name. Returns the SHA-256. Fails with a text naming the file; a failed
// copy leaves nothing behind. A signal (Interrupcion) stops it the same way.
std::string copiar_verificado(const std::string& origen, const std::string& destino, int conservar);

// The current company's new backup after its successful cycle: its checksum, and its copy when a
// copy folder is set, with one log line for the copy (done or why not). Only an interruption
// leaves it; the company's maintenance counts as done whatever becomes of the copy.
RespaldoVerificado asegurar_respaldo();

}  // namespace sanabase
