/*
 * Carries one company's database through a maintenance cycle: taken offline, moved aside, replaced
 * by a validated restore, and the original then brought online and archived. The steps share a
 * Ciclo, whose journal records the stage reached and whose flag tells whether the original stands
 * under its set-aside name; roll-back and closing decide from these two. desconectar comes before
 * apartar_original, and that before restaurar_con_el_nombre, which needs the company's name free
 * and the original at its set-aside path. correr_pasos rolls back a failure that ends only this
 * company and lets one that ends the run go on after a clean-up; cerrar_ciclo then finishes the
 * journal.
 */
#include "ciclo/pasos_ciclo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>

#include "ciclo/archivos_ciclo.h"
#include "ciclo/espacio.h"
#include "ciclo/herramientas.h"
#include "ciclo/recuperacion.h"
#include "ejecucion/alcance.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "empresa/nombre_empresa.h"
#include "empresa/rutas_empresa.h"
#include "firebird/estado_bd.h"
#include "firebird/servicio.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/identidad_proceso.h"
#include "util/senales.h"

namespace sanabase {

void checar_nombres_ajenos(const RutasEmpresa& rutas, const std::set<std::string>& ajenas) {
  const RunState& st = estado();
  if (st.es_config) return;
  if (auto choque = choque_con_otra_empresa(st.empresa, carpeta_de(rutas.bd), ajenas)) {
    throw ErrorEmpresa(*choque);
  }
}

// The order of the cases matters: a restore that had sessions and a set-aside original are kept
// whatever the server says, and only a plain leftover restore is deleted, once the server no
// longer has it open.
void barrer_archivos_sueltos(const RutasEmpresa& rutas) {
  const RunState& st = estado();
  for (const ArchivoSuelto& a : archivos_sueltos(carpeta_de(rutas.bd), st.empresa)) {
    if (a.con_sesiones) {
      log("Se conservó el archivo " + a.ruta +
              ", una restauración de un mantenimiento anterior en la que trabajaron sesiones: puede tener "
              "datos "
              "que no están en la base de datos en servicio; revísela antes de borrarla.",
          1, true);
    } else if (a.es_original) {
      log("Se conservó el archivo " + a.ruta +
              ", la base de datos original de un mantenimiento anterior que no terminó: revíselo y "
              "consérvelo mientras pueda hacer falta.",
          1, true);
    } else if (abierta_por_servidor(a.ruta)) {
      log("Se conservó el archivo " + a.ruta +
              ", una restauración de un mantenimiento anterior: el servidor Firebird todavía lo tiene "
              "abierto.",
          1, true);
    } else {
      borrar_archivo(a.ruta);
    }
  }
}

// Computed at the first call and kept, so that every journal entry of this process carries the
// same identity.
std::string esta_ejecucion() {
  static const std::string id = identificar_proceso(::getpid());
  return id;
}

// Moving the database aside renames one name only; with a second hard link (st_nlink 2) the other
// name would still lead to the original. A file that stat cannot read passes here without an
// error.
void checar_un_solo_nombre(const std::string& bd) {
  struct stat info;
  if (::stat(bd.c_str(), &info) != 0 || info.st_nlink <= 1) return;
  throw ErrorEmpresa(
      std::string(PREFIJO_ERROR) + "La base de datos " + bd + " de " + estado().empresa + " tiene " +
      std::to_string(info.st_nlink) +
      " enlaces duros (stat): después del mantenimiento, quien la abriera por otro de esos "
      "nombres escribiría en la base de datos original apartada, no en la que queda en servicio. "
      "No se tocó y no se procesó; deje un solo nombre al archivo (find -samefile " +
      bd + " muestra los demás).");
}

// The first note creates the journal and later ones write through the same object. An empty
// `restauracion` keeps the identity noted earlier, so once gbak's is known the later stages repeat
// it.
void Ciclo::anotar(EtapaCiclo etapa, const std::string& restauracion) {
  if (!restauracion.empty()) restauracion_ = restauracion;
  const Diario d{
      estado().empresa, rutas_.bd,        rutas_.apartada,   etapa,
      restauracion_,    esta_ejecucion(), rutas_.restaurada, archivo_final_ ? rutas_.archivada : ""};
  if (diario_) {
    diario_->escribir(d);
  } else {
    diario_.emplace(rutas_.diario, d);
  }
  // Set after the write, so that a failed write leaves the stage in memory at the last one that
  // was recorded.
  etapa_ = etapa;
}

void Ciclo::borrar_diario() {
  // The file goes first: if deleting it fails, diario_ and etapa_ still describe the journal that
  // is on disk.
  sanabase::borrar_diario(rutas_.diario);
  diario_.reset();
  etapa_.reset();
}

// A failure is only logged, not thrown: cerrar_ciclo calls this when the restored database already
// has the company's name, so the original merely stays under its set-aside name and the cycle
// still closes.
void archivar_original_del_ciclo(const RutasEmpresa& rutas) {
  std::string causa;
  try {
    if (!archivar_original(rutas.apartada, rutas.archivada))
      causa = "el nombre " + rutas.archivada + " está ocupado.";
  } catch (const std::exception& e) {
    causa = e.what();
  }
  if (!causa.empty()) {
    log(std::string(PREFIJO_ERROR) + "La base de datos original quedó en el archivo " + rutas.apartada +
            ": " + causa,
        1, true);
  }
}

namespace {

// What sessions committed to the restore may be in no other file: it is kept under a name that says
// so, which --status lists and no sweep deletes.
void conservar_restauracion_con_sesiones(const RutasEmpresa& rutas, std::optional<int> sesiones,
                                         std::uint32_t transacciones) {
  const RunState& st = estado();
  const std::string nombre = nombre_de(rutas.restaurada);
  const std::string oculto = "." + st.empresa + POSTFIJO_RESTAURADA;
  std::string destino = rutas.restaurada;
  // Swaps only the leading part of the file name, so the directory and whatever follows the suffix
  // stay as they were. It relies on the name starting with `oculto`.
  destino.replace(destino.size() - nombre.size(), oculto.size(),
                  "." + st.empresa + POSTFIJO_RESTAURADA_CON_SESIONES);
  renombrar_sin_reemplazar(rutas.restaurada, destino);
  std::string vistas;
  if (!sesiones) {
    vistas = "una cantidad de sesiones que el servidor no informó";
  } else if (*sesiones > 0) {
    vistas = std::to_string(*sesiones) + (*sesiones == 1 ? " sesión conectada" : " sesiones conectadas");
  }
  if (transacciones > 0) {
    vistas += (vistas.empty() ? "" : ", ") + std::to_string(transacciones) +
              (transacciones == 1 ? " transacción" : " transacciones") + " desde la restauración";
  }
  log("La restauración no validada " + rutas.restaurada + " no se borró: se usó después de restaurarla (" +
          vistas + ") y puede tener datos que no están en la base de datos en servicio. Se conservó como " +
          destino + "; revísela antes de borrarla.",
      1, true);
}

}  // namespace

// Does nothing unless the original was moved aside, so it can follow a failure at any step. The
// original gets its name back first; what happens to the unvalidated restore is settled
// afterwards.
void devolver_original(Ciclo& c) {
  const RutasEmpresa& r = c.rutas();
  if (!c.apartada()) return;
  c.anotar(EtapaCiclo::devolviendo);
  dar_nombre_de_empresa(r.apartada, r.bd, estado().empresa);
  // Cleared right after the rename, because cerrar_tras_interrupcion picks the file to bring
  // online by this flag if something below fails.
  c.marcar_apartada(false);
  c.anotar(EtapaCiclo::fuera_de_linea);
  if (!existe(r.restaurada)) return;
  // Counted before anything of the cycle's own attaches there.
  const std::optional<std::uint32_t> transaccion = siguiente_transaccion(r.restaurada);
  // Compares with the number noted just after the restore: 120 then and 125 now means 5
  // transactions since. If either number is missing this is false, and the session count alone
  // decides.
  const bool con_transacciones =
      c.transaccion_restaurada() && transaccion && *transaccion > *c.transaccion_restaurada();
  std::optional<int> sesiones = 0;
  if (abierta_por_servidor(r.restaurada)) {
    try {
      sesiones = sesiones_en(r.restaurada);
    } catch (const std::exception&) {
      // An unknown count is not zero: the empty optional fails the `sesiones == 0` test below, so
      // the restore is kept.
      sesiones.reset();
    }
  }
  checar_servidor_libre({r.restaurada}, "borrar la restauración no validada " + r.restaurada);
  if (!con_transacciones && sesiones == 0) {
    borrar_archivo(r.restaurada);
    return;
  }
  conservar_restauracion_con_sesiones(r, sesiones,
                                      con_transacciones ? *transaccion - *c.transaccion_restaurada() : 0);
}

// Closes a cycle whose failure goes on up the stack. Without a journal stage nothing was begun and
// there is nothing to undo.
void cerrar_tras_interrupcion(Ciclo& c, bool devolucion_fallida) {
  const RunState& st = estado();
  const RutasEmpresa& r = c.rutas();
  if (!c.etapa()) return;
  if (devolucion_fallida) {
    // The roll-back failed: whichever file holds the original goes online, and the journal stays
    // for the next run.
    if (st.desconexion_exitosa) {
      poner_en_linea_si_hace_falta(c.apartada() ? r.apartada : r.bd, r);
    }
    return;
  }
  Arreglo a = Arreglo::nada;
  try {
    a = poner_a_salvo(r, *c.etapa());
  } catch (const ArregloImpedido& e) {
    // Leaves before the journal is deleted, so that the next run can still read the stage.
    throw std::runtime_error("No fue posible dejar en servicio la base de datos de " + st.empresa + ": " +
                             e.what() + " La bitácora " + r.diario + " se conserva.");
  }
  if (a == Arreglo::restauracion_conservada) {
    log("", 0, true);
    log(texto_restauracion_conservada(r), 1, true);
  } else if (a == Arreglo::terminada) {
    log("", 0, true);
    log("La restauración de " + st.empresa + " ya estaba validada: " + texto_arreglo(r, a), 1, true);
  }
  c.borrar_diario();
}

// Both changes go through one descriptor, so they reach the same file, and O_NOFOLLOW refuses a
// symbolic link at `ruta`. The owner is set before the mode because a change of owner can clear
// the set-id bits. The mask drops the file type: 0100660 gives 0660.
void igualar_dueno_y_permisos(const std::string& ruta, const std::string& modelo) {
  struct stat ref;
  if (::stat(modelo.c_str(), &ref) != 0) {
    throw std::runtime_error(texto_no_fue_posible("leer los permisos del archivo " + modelo, errno));
  }
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fchown(fd.get(), ref.st_uid, ref.st_gid) != 0 ||
      ::fchmod(fd.get(), ref.st_mode & 07777) != 0) {
    throw std::runtime_error(
        texto_no_fue_posible("dar al archivo " + ruta + " el dueño y los permisos de " + modelo, errno));
  }
}

// Builds and validates the restore under its hidden name and gives it the company's name last, so
// a failure before that leaves the name free for devolver_original.
void restaurar_con_el_nombre(Ciclo& c,
                             const std::function<void(const std::function<void(pid_t)>&)>& restaurar_oculta,
                             const std::string& que_es, const std::function<void()>& antes_del_nombre) {
  const RunState& st = estado();
  const RutasEmpresa& r = c.rutas();
  if (existe(r.restaurada)) {
    // Never written through, whatever stands there.
    checar_servidor_libre({r.restaurada}, "borrar el archivo " + r.restaurada);
    borrar_archivo(r.restaurada);
  }
  checar_espacio_restauracion(r);
  // Rewrites the stage `movida` with gbak's identity as soon as it runs, so a journal left by an
  // interruption names the process that was writing the restore.
  restaurar_oculta([&c](pid_t pid) { c.anotar(EtapaCiclo::movida, identificar_proceso(pid)); });
  // The baseline that devolver_original compares with to tell whether the restore was used.
  c.anotar_transaccion_restaurada(siguiente_transaccion(r.restaurada));
  checar_interrupcion();
  diagnosticar(r.restaurada);
  // Done before the rename, so the file already has the original's owner and mode when it appears
  // under the company's name.
  igualar_dueno_y_permisos(r.restaurada, r.apartada);
  if (antes_del_nombre) antes_del_nombre();
  // A session that held the original under the company's name would keep it under that name.
  checar_nombre_libre(r.bd, que_es);
  checar_sin_base_sin_identidad(r.bd, st.empresa, MomentoSonda::antes_de_dar_nombre);
  // Noted before the rename: a run stopped between the two leaves a journal that tells a validated
  // restore from an unfinished one.
  c.anotar(EtapaCiclo::validada);
  dar_nombre_de_empresa(r.restaurada, r.bd, st.empresa);
  c.anotar(EtapaCiclo::restaurada);
  // The restored database, in normal service, has the company's name now: nothing may put the
  // original back over it.
  metricas_en_servicio(true);
  c.marcar_apartada(false);
  checar_sin_base_sin_identidad(r.bd, st.empresa, MomentoSonda::despues_de_dar_nombre);
}

// A leftover reservation of the name is removed before the journal is read, since recovery may
// have to give that name to a file.
void recuperar_diario_anterior(const RutasEmpresa& rutas) {
  const RunState& st = estado();
  if (quitar_reserva_del_nombre(rutas.bd, st.empresa)) {
    log("Se quitó del nombre " + rutas.bd + " la reserva " + ruta_reserva(carpeta_de(rutas.bd), st.empresa) +
            ", que dejó un mantenimiento interrumpido mientras un archivo tomaba ese nombre.",
        1, true);
  }
  std::optional<Diario> previa;
  try {
    previa = leer_diario(rutas.diario);
  } catch (const DiarioRechazado& e) {
    atender_diario_rechazado(rutas, e.what());
  }
  if (previa) recuperar_ciclo_interrumpido(rutas, *previa, esta_ejecucion());
}

void preparar_desconexion(const Ciclo& c) {
  // The server must answer before anything asks it about a stray.
  checar_antes_de_desconectar(c.rutas().bd);
  checar_un_solo_nombre(c.rutas().bd);
  barrer_archivos_sueltos(c.rutas());
}

// The stage is noted before and after the shutdown, so a stop in the middle still leaves a
// journal. The last check acts on an interruption that came during the shutdown, once the new
// stage is recorded.
void desconectar(Ciclo& c) {
  checar_interrupcion();
  c.anotar(EtapaCiclo::desconectando);
  shutdown("offline", c.rutas().bd, c.rutas());
  c.anotar(EtapaCiclo::fuera_de_linea);
  checar_interrupcion();
}

void apartar_original(Ciclo& c, const std::string& que_es) {
  const RutasEmpresa& r = c.rutas();
  // A vacant name leads to whatever database the server holds with no file identity.
  checar_sin_base_sin_identidad(r.bd, estado().empresa, MomentoSonda::antes_de_apartar);
  // The journal goes first and the flag last: if the rename fails, apartada() is still false and
  // the roll-back leaves the database where it is.
  c.anotar(EtapaCiclo::movida);
  renombrar_sin_reemplazar(r.bd, r.apartada);
  c.marcar_apartada(true);
  checar_nombre_libre(r.apartada, que_es);
}

// Returns true when the steps finished and false when a failure ended only this company and the
// roll-back succeeded. A failure of the roll-back itself falls into the outer handler, as does one
// that ends the run.
bool correr_pasos(Ciclo& c, const std::function<void()>& pasos, bool linea_en_blanco) {
  bool devolucion_fallida = false;
  try {
    try {
      pasos();
      return true;
    } catch (...) {
      // The one place that decides what a failure ends; what ends the run goes on to the clean-up.
      if (alcance_de(std::current_exception()) == Alcance::corrida) throw;
      SinInterrupciones sin_interrupciones;
      log("", 0, true);
      log(texto_de(std::current_exception()), 1, true);
      // True only while the roll-back runs, so the outer handler can tell its failure from that of
      // a step.
      devolucion_fallida = true;
      devolver_original(c);
      devolucion_fallida = false;
      if (linea_en_blanco) log("", 0, true);
      return false;
    }
  } catch (...) {
    const std::exception_ptr causa = std::current_exception();
    SinInterrupciones sin_interrupciones;
    try {
      cerrar_tras_interrupcion(c, devolucion_fallida);
    } catch (...) {
      // The clean-up failed too: the first cause goes in the log before the clean-up's own.
      if (!devolucion_fallida) {
        log("", 0, true);
        log(texto_de(causa), 1, true);
      }
      // Rethrows the clean-up's exception; the `throw` after this block rethrows the first cause.
      throw;
    }
    throw;
  }
}

// Returns true when the online step is still pending because a session held the attachment; the
// journal then stays. Any other failure leaves before the journal is deleted, so it stays as well.
bool cerrar_ciclo(Ciclo& c, bool linea_en_blanco) {
  const RunState& st = estado();
  const RutasEmpresa& r = c.rutas();
  SinInterrupciones sin_interrupciones;
  bool pendiente = false;
  try {
    // Once the restore has the company's name, the original waits under its hidden name.
    const bool renombrada = c.etapa() == EtapaCiclo::restaurada;
    if (st.desconexion_exitosa) shutdown("online", renombrada ? r.apartada : r.bd, r);
    // After the online step, which was given the set-aside path that archiving takes away.
    if (renombrada) archivar_original_del_ciclo(r);
  } catch (const ConexionOcupada& e) {
    // The company's journal keeps the step; the next run finishes it.
    log(e.msg(), 1, true);
    if (linea_en_blanco) log("", 0, true);
    pendiente = true;
  }
  // Only the journal this cycle wrote: one it could not trust or recover stays.
  if (c.etapa() && !pendiente) c.borrar_diario();
  return pendiente;
}

}  // namespace sanabase
