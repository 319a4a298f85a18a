// How a nightly run and a restore get ready to work on the data folder, written once: the folder's
// lock, the configuration database's path, SYSDBA's credentials, gbak's path, the server's and the
// configuration database's registration, and the tools a dead run left. Where the two differ, the
// kind of preparation says so.
#pragma once

#include <optional>
#include <string>

#include "noche/bloqueo.h"
#include "respaldos/historial_de_la_corrida.h"

namespace sanabase {

struct ClasePreparacion {
  // Only the nightly run reads the history once for itself, removes old logs before anything else
  // (so that a run that ends early still keeps the folder small), warns of credentials that other
  // accounts may read, and stops a dead run's tools before it checks gbak. A restore stops them last
  // (detener_herramientas_muertas), once the lock it may take late is held.
  bool nocturna = false;
  // A restore that asks takes the lock only once answered (bloquear), so that a question left open
  // keeps no nightly run out.
  bool bloquear_al_empezar = true;
};

// What the preparation holds until the command ends: the lock and, for a nightly run, its history.
class CorridaPreparada {
 public:
  // In this order: the lock (when taken at once); for a nightly run, its history and the old logs;
  // the configuration database's path; the credentials; for a nightly run, their warning and a dead
  // run's tools; gbak; the server; the configuration database. Each fails as its step does.
  explicit CorridaPreparada(ClasePreparacion clase);
  CorridaPreparada(const CorridaPreparada&) = delete;
  CorridaPreparada& operator=(const CorridaPreparada&) = delete;

  // The lock, when it is not held yet.
  void bloquear();
  // The tools a dead run left in the data folder, stopped; under the lock.
  void detener_herramientas_muertas() const;

 private:
  std::string datos_;
  std::optional<BloqueoCarpetaDatos> bloqueo_;
  std::optional<HistorialDeLaCorrida> historial_;
};

}  // namespace sanabase
