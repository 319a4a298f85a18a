// Dated generations of a backup file. The newest keeps its own name, "{base}.fbk"; each earlier one
// is kept as "{base}_AAAAMMDD_HHMMSS.fbk", the local date and time it was written. Only regular
// files of exactly that form count: a link is never followed or counted, and another company whose
// name begins like this one's ("ACME" and "ACME_NORTE") never matches.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace sanabase {

// The dated name for the backup `ruta` written at `cuando`, in the same folder.
std::string nombre_generacion(const std::string& ruta, std::time_t cuando);

// Whether `nombre` (a bare file name) is a dated generation of the backup `ruta`.
bool es_generacion_de(const std::string& nombre, const std::string& ruta);

// The dated generations of `ruta` that are regular files, oldest first (full paths).
std::vector<std::string> generaciones_de(const std::string& ruta);

// Before a new backup takes the name `ruta`: with more than one backup kept, the one standing there
// (a regular file, not a link) is renamed to its dated name, from `escrito` (the time it was written,
// as recorded) or else from its modification time; with one kept, nothing happens and the new backup
// replaces it.
void conservar_anterior(const std::string& ruta, int conservar,
                        std::optional<std::time_t> escrito = std::nullopt);

// A backup that changed after it was written is kept aside under "{ruta}.danado" ("{ruta}.2.danado"
// and so on when taken): a name no listing of generations counts, never pruned. Returns that name.
std::string apartar_danado(const std::string& ruta);

// What apartar_danado kept aside of `ruta`: its regular files "{ruta}.danado" and "{ruta}.{n}.danado".
std::vector<std::string> apartados_de(const std::string& ruta);

// After the new backup has taken its name: the oldest dated generations go, so that `conservar`
// backups remain in all. Deleted by name inside the folder, never through a link.
void podar_generaciones(const std::string& ruta, int conservar);

}  // namespace sanabase
