// Which kept backup is which history record. A backup keeps the name "{base}.fbk" while it is the
// newest and takes the dated name of the time it was written when a newer one arrives (the next free
// second when a backup written within the same second holds it); the history records that time, the
// length and the SHA-256 read when it was written, so each kept file, local or in the copy folder,
// can be proven against what was written, whatever its modification time says now.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "respaldos/historial.h"

namespace sanabase {

struct RespaldoGuardado {
  std::string ruta;
  // The record of the cycle that wrote it; none for a file the history does not know (an earlier
  // version's, or one whose record was lost).
  std::optional<RegistroHistorial> registro;
};

// How far a kept file's modification time may stand from its record's and still count as
// untouched: a copy on a file system that keeps times to two seconds (FAT).
inline constexpr std::int64_t HOLGURA_FECHA = 2;

// Whether two records are the same cycle's.
bool mismo_registro(const RegistroHistorial& a, const RegistroHistorial& b);

// The record of the file standing at the newest name `nuevo`: none when the history does not know
// it, or when that record's file already stands under its dated name (the one at `nuevo` came
// later, from a cycle that has not recorded it yet or never did).
std::optional<RegistroHistorial> registro_del_nuevo(const std::vector<RegistroHistorial>& historial,
                                                    const std::string& nuevo);

// The history as the copy folder stands now. A record of a copy that an earlier version made at
// `heredada` (straight into the copy folder) names it at `copia` (the data folder's own folder
// there) once nothing stands at its old name, the newest or dated: a run moved it there, or it is
// gone from both. While the old name holds a file, the record keeps it.
std::vector<RegistroHistorial> con_copias_trasladadas(std::vector<RegistroHistorial> historial,
                                                      const std::string& heredada, const std::string& copia);

// The history in `carpeta`, or none when it cannot be read: what the night needs of it is a name.
std::vector<RegistroHistorial> historial_o_nada(const std::string& carpeta);

// Before a new backup takes the name `nuevo`: the file standing there takes its dated name (as
// conservar_anterior does, from the time its record gives), unless it changed after it was written:
// another size than its record's, or another modification time and then, read whole, another
// SHA-256. Such a file is kept aside with apartar_danado, never as a generation and never deleted;
// the returned text names it, for one log line where the caller's step line has ended. A file
// without a record is kept as before.
std::optional<std::string> ceder_nombre(const std::string& nuevo, int conservar,
                                        const std::vector<RegistroHistorial>& historial);

// The store's rotation of the kept backups named `nuevo`, in the two halves the cycle calls about a
// new backup once gbak has written it. Before the new one takes the name: the one standing there
// gives way as ceder_nombre says, by the history in `carpeta_historial` (none that can be read
// counts as none); the returned text names a changed file kept aside.
std::optional<std::string> rotar_respaldos(const std::string& nuevo, int conservar,
                                           const std::string& carpeta_historial);
// Once the new one stands: the oldest generations go (podar_generaciones). Failing that costs only
// space, so it is one log line and never the backup.
void podar_respaldos(const std::string& nuevo, int conservar);

// The time the history recorded for the backup standing at `ruta` (its newest name), if the file's
// size is the recorded one; none otherwise, and the caller falls back to the file's own time.
std::optional<std::time_t> escrito_segun_historial(const std::vector<RegistroHistorial>& historial,
                                                   const std::string& ruta);

// The kept backups whose newest name is `nuevo`: that file when it stands and its dated generations,
// newest first, each with the record that wrote it. Where backups written within one second shifted
// the dated names, each record goes to the one file its length and SHA-256 prove its; a file none
// proves (damaged) keeps the record of its own time, or one whose own name another file holds and
// that no file proved its, so that it is proven against it; else it has none.
std::vector<RespaldoGuardado> respaldos_guardados(const std::string& nuevo,
                                                  const std::vector<RegistroHistorial>& historial);

}  // namespace sanabase
