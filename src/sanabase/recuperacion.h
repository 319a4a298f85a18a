// Putting a company back in order after a cycle that did not complete: interrupted in this run
// (a signal, a failure that ends the run) or in an earlier one that died (its journal).
#pragma once

#include <string>
#include <vector>

#include "sanabase/diario.h"

namespace sanabase {

// What poner_a_salvo did.
enum class Arreglo {
  nada,                     // the database was in service under its own name already
  en_linea,                 // the database went back online under its own name
  restituida,               // the original was moved back over an unfinished restore and went online
  restauracion_conservada,  // the restore had finished: kept; the archived original went online
  en_linea_anterior,        // the restored database stays; the archived original went online
};

// Puts back whatever a cycle of the current company that stopped at `etapa` requires, so that the
// company has its database under its own name and in service. A restore that the server finished
// is never replaced. Waits (bounded) for the server to let go of a file before touching it. Fails
// when that cannot be done, having moved nothing more.
Arreglo poner_a_salvo(EtapaCiclo etapa);

// The text of a kept restore, for the log.
std::string texto_restauracion_conservada();

// Fails unless the server has released every file of `rutas` within the wait; `que` says what
// needed them.
void exigir_servidor_libre(const std::vector<std::string>& rutas, const std::string& que);

// An earlier run's journal for the current company: checks that it is this company's and not a
// live run's, waits for a restore it started, puts the company back in order, logs one line and
// deletes the journal. Fails with ErrorEmpresa, the journal kept, when it cannot.
void recuperar_ciclo_interrumpido(const Diario& b, const std::string& esta_ejecucion);

}  // namespace sanabase
