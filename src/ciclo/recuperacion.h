// Putting a company back in order after a cycle that did not complete: interrupted in this run
// (a signal, a failure that ends the run) or in an earlier one that died (its journal).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ciclo/diario.h"
#include "empresa/rutas_empresa.h"
#include "firebird/estado_bd.h"

namespace sanabase {

// What putting a company in order did.
enum class Arreglo {
  nada,                     // the database was in service under its own name already
  en_linea,                 // the database went back online under its own name
  restituida,               // the original went back under its name and online
  restauracion_conservada,  // an earlier version's restore had finished under the company's name:
                            // kept; the set-aside original went online
  terminada,                // the validated restore took the company's name; the original went online
  en_linea_anterior,        // the restored database stays; the set-aside original went online
};

// What is found where a cycle stopped: its stage, which of its three files exist, and what the
// server makes of the file under the company's name.
struct Situacion {
  EtapaCiclo etapa = EtapaCiclo::fuera_de_linea;
  bool bd = false;          // a file under the company's name
  bool apartada = false;    // the set-aside original
  bool restaurada = false;  // the hidden restore
  EstadoArchivoBd estado_bd = EstadoArchivoBd::ausente;
};

enum class PasoArreglo {
  borrar_restaurada,        // the unvalidated restore under the hidden name is deleted
  restituir_original,       // the original goes back under the company's name, which is vacant
  restituir_sobre_bd,       // the original goes back over an unfinished restore of an earlier version
  dar_nombre_a_restaurada,  // the validated restore takes the company's name, which is vacant
  en_linea_bd,              // the database under the company's name goes online (if it is not)
  en_linea_apartada,        // the set-aside original goes online (if it is not)
};

struct PlanArreglo {
  std::vector<PasoArreglo> pasos;
  Arreglo resultado = Arreglo::nada;
  // Not empty: nothing may be touched, for this reason.
  std::string impedimento;
};

// The decision alone, from what was found: no database that may hold writes is ever replaced, and
// a restore that was not validated never takes the company's name.
PlanArreglo decidir_arreglo(const Situacion& s, const RutasEmpresa& r);

// What was found forbids touching anything; the text says why, in words that follow a colon.
class ArregloImpedido : public std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Looks at the files and the server, then carries out decidir_arreglo's plan for a cycle of the
// current company that stopped at `etapa`. Waits (bounded) for the server to let go of a file
// before touching it. Fails when that cannot be done, having moved nothing more.
Arreglo poner_a_salvo(const RutasEmpresa& r, EtapaCiclo etapa);

// What poner_a_salvo did, as the log says it after "Se encontró un mantenimiento interrumpido de
// {empresa}: "; empty for nada.
std::string texto_arreglo(const RutasEmpresa& r, Arreglo a);

// The text of a kept restore, for the log.
std::string texto_restauracion_conservada(const RutasEmpresa& r);

// Fails unless the server has released every file of `rutas` within the wait; `que` says what
// needed them.
void checar_servidor_libre(const std::vector<std::string>& rutas, const std::string& que);

// The set-aside originals of the current company that exist. Each is a whole copy of its database:
// a file is set aside by renaming it, never by writing it.
std::vector<std::string> originales_apartados(const RutasEmpresa& r);

// The current company's journal could not be used (`rechazo`, a sentence, says why): when its
// database file is missing and exactly one set-aside original exists, the original goes back under
// the company's name (once the server has let go of it) and online, and the journal is kept aside
// under `r.diario_danado`. Otherwise nothing is moved. Always fails with ErrorEmpresa, whose
// text names each file present and what it is, and says when the company is left with no
// database in service; the metrics say whether it has one.
[[noreturn]] void atender_diario_rechazado(const RutasEmpresa& r, const std::string& rechazo);

// "{empresa} no tiene ninguna base de datos en servicio: ...", naming the company's file and
// whether it is missing or out of service.
std::string texto_sin_base_en_servicio(const RutasEmpresa& r);
// The same for `empresa` and its file `bd`, which `hay_archivo` says whether it is there.
std::string texto_sin_base_en_servicio(const std::string& empresa, const std::string& bd, bool hay_archivo);

// An earlier run's journal for the current company: checks that it is this company's (its folder
// matched by identity, not spelling) and not a live run's, waits for a restore it started, puts the
// company back in order, logs one line and deletes the journal. Fails with ErrorEmpresa, the
// journal kept, when it cannot. It acts on the files the journal names, through a copy of `r` that
// names them in place of this cycle's own.
void recuperar_ciclo_interrumpido(const RutasEmpresa& r, const Diario& b, const std::string& esta_ejecucion);

}  // namespace sanabase
