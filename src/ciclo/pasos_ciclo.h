// The pieces of a company's cycle that the nightly cycle and the restore of a kept backup share:
// the journal of the cycle's stages, the half that takes the database offline and sets it aside,
// the roll-back and the clean-up after an interruption. Each is handed the company's paths.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "ciclo/diario.h"
#include "empresa/rutas_empresa.h"

namespace sanabase {

// This run, as journals name it.
std::string esta_ejecucion();

// Another company of the ERP, selected or not (`ajenas`: those the configuration database knows),
// whose database stands where this cycle keeps its own files: fails with ErrorEmpresa.
void checar_nombres_ajenos(const RutasEmpresa& rutas, const std::set<std::string>& ajenas);

// A cycle, or a restore, moves the database file aside under a hidden name and gives the company's
// name to the restore: a second name (hard link) of the file would then lead to the set-aside
// original, and whatever was written through it would be lost to the company. Fails with
// ErrorEmpresa, naming the links, when the file at `bd` has more than one.
void checar_un_solo_nombre(const std::string& bd);

// The journal an earlier cycle of this company left: its cycle is finished or undone first. One that
// cannot be trusted is dealt with as recovery decides (it ends the company's cycle).
void recuperar_diario_anterior(const RutasEmpresa& rutas);

// What earlier cycles left under hidden names. A restore goes unless a session holds it (it may
// have written there); an original set aside is kept, since nothing says another copy holds it all.
void barrer_archivos_sueltos(const RutasEmpresa& rutas);

// The state of one company's cycle: its paths, the stage its journal records (none before it wrote
// one) and whether the original is set aside.
class Ciclo {
 public:
  explicit Ciclo(RutasEmpresa rutas) : rutas_(std::move(rutas)) {}
  const RutasEmpresa& rutas() const { return rutas_; }
  const std::optional<EtapaCiclo>& etapa() const { return etapa_; }
  bool apartada() const { return apartada_; }
  void marcar_apartada(bool valor) { apartada_ = valor; }
  // The journal names the archive the original takes at the end, when it is not the usual one.
  void anotar_archivo_final() { archivo_final_ = true; }
  // The restore's next transaction as gbak left it: a session that used it since moved it on.
  const std::optional<std::uint32_t>& transaccion_restaurada() const { return transaccion_restaurada_; }
  void anotar_transaccion_restaurada(std::optional<std::uint32_t> t) { transaccion_restaurada_ = t; }

  void anotar(EtapaCiclo etapa, const std::string& restauracion = "");
  void borrar_diario();

 private:
  RutasEmpresa rutas_;
  std::optional<EtapaCiclo> etapa_;
  std::optional<DiarioAbierto> diario_;
  std::string restauracion_;
  bool apartada_ = false;
  bool archivo_final_ = false;
  std::optional<std::uint32_t> transaccion_restaurada_;
};

// The cycle is over for the original: it takes the archive's name. When it cannot, it stays in
// service under its hidden name, and the log says where.
void archivar_original_del_ciclo(const RutasEmpresa& rutas);

// The half of the cycle before its backup, which a restore of a kept backup runs too. Before the
// database leaves service: the server answers and the database is in normal service, its file has
// one name, and what earlier cycles left is swept.
void preparar_desconexion(const Ciclo& c);
// The offline step, journaled before and after, between two checks for a signal.
void desconectar(Ciclo& c);
// The original is set aside under the cycle's hidden name, leaving the company's name vacant;
// `que_es` names it in the failure of a session that still holds it under that name.
void apartar_original(Ciclo& c, const std::string& que_es);

// The roll-back after a step failure once the original was set aside: it goes back under the
// company's name, which nothing else has taken, and the unvalidated restore is deleted, unless
// sessions used it since gbak made it (attached now, or transactions its header counts): then it is
// kept under POSTFIJO_RESTAURADA_CON_SESIONES once the server lets go of it, and the log says so.
void devolver_original(Ciclo& c);

// A cycle that ends with a failure that ends the run (a signal among them): the company
// keeps a database in service under its own name. The journal goes once that is done.
void cerrar_tras_interrupcion(Ciclo& c, bool devolucion_fallida);

// From a backup to the company's name, once the original is set aside: the hidden name is cleared,
// room checked, `restaurar_oculta` restores under the hidden name (handing gbak's process to the
// journal), the restore is validated and takes the original's owner, and once the server holds
// nothing under the company's name (`que_es` names the restore in that failure) it takes the name.
// Nothing may put the original back over it after that. `antes_del_nombre`, when given, runs once
// the restore is validated and before it takes the name; its failure is the cycle's.
void restaurar_con_el_nombre(Ciclo& c,
                             const std::function<void(const std::function<void(pid_t)>&)>& restaurar_oculta,
                             const std::string& que_es, const std::function<void()>& antes_del_nombre = {});

// Runs the steps of a cycle or a restore. A failure that ends only this company is logged and the
// original put back (an empty line before the text, and after the put-back when `linea_en_blanco`);
// one that ends the run closes the cycle after the interruption, the first cause logged before a
// failed clean-up's own. Returns whether the steps ran to their end.
bool correr_pasos(Ciclo& c, const std::function<void()>& pasos, bool linea_en_blanco);

// The closing online step: the database the cycle took offline comes online under the name it has
// now, and once the restore has the company's name the original takes its archive name. A step
// held by a session is logged (an empty line after it when `linea_en_blanco`) and its journal stays
// for the next run: returns true. Otherwise the journal this cycle wrote goes.
bool cerrar_ciclo(Ciclo& c, bool linea_en_blanco);

// The restored file takes the original's owner and permissions: the server creates it as its own.
void igualar_dueno_y_permisos(const std::string& ruta, const std::string& modelo);

}  // namespace sanabase
