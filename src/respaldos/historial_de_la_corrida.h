// The maintenance history held in memory for the length of a nightly run. Each company reads the
// history several times (the estimate, the name its backup gives up, the copy), and parsing a full
// file takes tens of milliseconds: during a run each folder's file is parsed once, and the records
// this run appends are added to what was read, so a read gives what the file holds. Outside a run
// (--status, --verify, --restore, --check) nothing is kept: every read goes to the file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "respaldos/registro_historial.h"

namespace sanabase {

// While one lives, leer_historial answers from memory. Made by the run while it holds the data
// folder's lock, so no other run writes the history meanwhile.
class HistorialDeLaCorrida {
 public:
  HistorialDeLaCorrida();
  ~HistorialDeLaCorrida();
  HistorialDeLaCorrida(const HistorialDeLaCorrida&) = delete;
  HistorialDeLaCorrida& operator=(const HistorialDeLaCorrida&) = delete;
};

// For historial.cpp. The records of `carpeta`: while a run's history lives, those kept for it (read
// with `leer` the first time); otherwise what `leer` reads.
std::vector<RegistroHistorial> historial_recordado(
    const std::string& carpeta, const std::function<std::vector<RegistroHistorial>()>& leer);

// For historial.cpp. Runs `anotar`, which writes to the history in `carpeta` and returns the text it
// appended, or nothing when it wrote the file anew. The records kept follow the file: the appended
// record is added; after a new file or a failure the folder is read again on its next read.
void anotar_recordando(const std::string& carpeta, const std::function<std::optional<std::string>()>& anotar);

}  // namespace sanabase
