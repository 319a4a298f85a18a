// The journal of a company's cycle: a small text file next to the company's backup that says
// what must be undone if the program dies while the database is out of service or moved aside.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "util/ranuras.h"

namespace sanabase {

enum class EtapaCiclo {
  desconectando,   // the offline step is running: the database may or may not be out of service
  fuera_de_linea,  // the database is out of service under its own name
  movida,          // the database file is being or has been moved aside; backup and restore run
  devolviendo,     // a step failed after the move: the original goes back under its name
  validada,        // restored and validated under the hidden name: it takes the company's name
  restaurada,      // the restored database has the company's name: only the archived file still
                   // needs to go back online
};

// How far a stage took the database from its name: where undoing the stage starts from.
enum class TramoCiclo {
  sin_mover,  // the database still has its name; at most it is out of service
  apartada,   // the original is set aside, or going back; no restore was validated
  validada,   // a validated restore takes, or has taken, the company's name
};

// What is known of each stage.
struct DatosEtapa {
  EtapaCiclo etapa;
  const char* nombre;  // as the journal writes it after "etapa="
  const char* texto;   // as --status shows it
  TramoCiclo tramo;
};

// One row per stage, in the order of EtapaCiclo.
inline constexpr DatosEtapa ETAPAS[] = {
    {EtapaCiclo::desconectando, "desconectando", "poniendo fuera de línea", TramoCiclo::sin_mover},
    {EtapaCiclo::fuera_de_linea, "fuera_de_linea", "fuera de línea", TramoCiclo::sin_mover},
    {EtapaCiclo::movida, "movida", "original apartada, respaldo o restauración", TramoCiclo::apartada},
    {EtapaCiclo::devolviendo, "devolviendo", "devolviendo la original", TramoCiclo::apartada},
    {EtapaCiclo::validada, "validada", "restauración validada", TramoCiclo::validada},
    {EtapaCiclo::restaurada, "restaurada", "restaurada, falta poner en línea la original apartada",
     TramoCiclo::validada},
};

constexpr bool etapas_en_orden() {
  int i = 0;
  for (const DatosEtapa& d : ETAPAS) {
    if (static_cast<int>(d.etapa) != i++) return false;
  }
  return static_cast<int>(EtapaCiclo::restaurada) + 1 == i;
}
static_assert(etapas_en_orden(), "ETAPAS lleva una fila por etapa, en el orden de EtapaCiclo");

constexpr const DatosEtapa& datos_etapa(EtapaCiclo etapa) {
  return ETAPAS[static_cast<int>(etapa)];
}

struct Diario {
  std::string empresa;
  std::string base_de_datos;     // the company's database file
  std::string archivo_original;  // where the original file is set aside
  EtapaCiclo etapa = EtapaCiclo::fuera_de_linea;
  // The restore tool started by the cycle, "pid inicio"; empty when none was started.
  std::string restauracion;
  // The run that wrote the journal, "pid inicio": a live run's journal is not an interrupted one.
  std::string ejecucion;
  // Where the cycle restores; empty in a journal of an earlier version, which restored under a
  // fixed name.
  std::string archivo_restaurado;
  // The name the original takes at the end when it is not the usual archive's (a restore of a kept
  // backup keeps the database it replaces under a dated name); empty otherwise.
  std::string archivo_archivado;
};

// A journal that cannot be trusted; the text, a sentence that names it, says why.
class DiarioRechazado : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The journal's record in `texto` (its keys, one per line); a damaged one fails with
// DiarioRechazado naming `ruta`.
Diario analizar_diario(const std::string& texto, const std::string& ruta);

// The journal in a whole file's content: the newest whole record of its two slots, or the one
// record of a journal that an earlier version wrote. Fails as analizar_diario.
Diario analizar_archivo_diario(const std::string& contenido, const std::string& ruta);

// nullopt when there is no journal. Fails with DiarioRechazado when there is one that cannot be
// trusted: not a regular file, neither this program's user's nor root's, writable by others,
// unreadable or damaged.
std::optional<Diario> leer_diario(const std::string& ruta);
void borrar_diario(const std::string& ruta);

// The journal of the cycle that runs now, in a file of two slots (util/ranuras.h): a stage torn
// by a crash leaves the stage before it readable, and recording a stage never needs new space,
// so a full disk cannot stop a roll-back.
class DiarioAbierto {
 public:
  DiarioAbierto(const std::string& ruta, const Diario& diario);
  void escribir(const Diario& diario);
  const std::string& ruta() const { return archivo_.ruta(); }

 private:
  RegistroEnRanuras archivo_;
};

// The journal's record: what one slot holds.
std::string texto_diario(const Diario& diario);

}  // namespace sanabase
