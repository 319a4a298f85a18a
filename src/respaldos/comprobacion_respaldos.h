// The proof of a company's kept backups, local and copied: each file read whole and compared with
// the SHA-256 that the history recorded when it was written. It reads only, beside a nightly run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "respaldos/verificacion_respaldos.h"

namespace sanabase {

struct ArchivoComprobado {
  ArchivoVerificado archivo;
  std::int64_t escrito = 0;  // when its record says it was written; 0 without a record
  std::string respaldo;      // for a missing copy: the kept local backup it was made of
};

// The kept backups whose newest name is `nuevo_local` and, when `nuevo_copia` is not empty, the
// copies whose newest name it is, each proven against its record in the history of
// `carpeta_historial`; then a missing entry for each copy that the history made of a kept local
// backup into that copy folder and that is not there. A listing that changed while it was read (a
// run renamed or replaced a file) is read again, up to three times, so a file a run moved is not
// taken for a damaged one. `copia_heredada` is where an earlier version made the copies (see
// con_copias_trasladadas): those the history knows that still stand there are proven too. Fails
// when the history or a folder cannot be read; a signal stops it (Interrupcion).
std::vector<ArchivoComprobado> comprobar_respaldos(const std::string& nuevo_local,
                                                   const std::string& nuevo_copia,
                                                   const std::string& carpeta_historial,
                                                   const std::string& copia_heredada = "");

}  // namespace sanabase
