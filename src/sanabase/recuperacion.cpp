/*
 * Brings a company's database back into normal service after a maintenance cycle that stopped part
 * way. The stage reached decides the remedy: poner_a_salvo turns it into an online step, a rename
 * of the archived original back over the company's file, or the keeping of a finished restore.
 * recuperar_ciclo_interrumpido wraps that for a journal left behind: it checks the journal against
 * the current company, waits out a restore that is still alive, and deletes the journal once the
 * rest has succeeded. Paths and the company's name come from the shared run state, which must
 * already describe the company in hand.
 */
#include "sanabase/recuperacion.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/archivos.h"
#include "common/identidad_proceso.h"
#include "common/senales.h"
#include "dbserver/estado_bd.h"
#include "dbserver/herramientas.h"
#include "dbserver/servicio.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "sanabase/ciclo.h"

namespace sanabase {

namespace {

// The online step on `nombre` (a database name without extension); true when it was needed.
bool en_linea(const std::string& nombre) {
  // The target travels through nombre_bd_shutdown in the run state, not as an argument, so it is
  // set before the call and returned to the company's own name afterwards. An exception skips that
  // return, which is why the handlers in recuperar_ciclo_interrumpido reset the field as well.
  RunState& st = estado();
  st.nombre_bd_shutdown = nombre;
  const bool hecho = poner_en_linea_si_hace_falta();
  st.nombre_bd_shutdown = st.empresa;
  return hecho;
}

// The database under its own name goes back to normal service, unless the server has it there.
Arreglo asegurar_en_linea() {
  const RunState& st = estado();
  // Asked before the wait: a database in service may well be open in the server, and the wait
  // could then run out with nothing wrong.
  if (estado_archivo_bd(st.ruta_bd_actual) == EstadoArchivoBd::en_servicio) return Arreglo::nada;
  // A backup that outlived its gbak still holds the file in the server.
  exigir_servidor_libre({st.ruta_bd_actual}, "poner en línea la base de datos " + st.ruta_bd_actual);
  return en_linea(st.empresa) ? Arreglo::en_linea : Arreglo::nada;
}

// An empty text means nothing was changed, and the caller then logs no line. The file names come
// from the journal, which the caller has already matched against the run state.
std::string texto_arreglo(Arreglo a, const Diario& b) {
  switch (a) {
    case Arreglo::nada:
      return "";
    case Arreglo::en_linea:
      return "se puso de nuevo en línea la base de datos " + b.base_de_datos + ".";
    case Arreglo::restituida:
      return "se restituyó la base de datos original desde el archivo " + b.archivo_original + ".";
    case Arreglo::restauracion_conservada:
      return "la restauración había terminado: se conservó la base de datos restaurada " + b.base_de_datos +
             " y se puso de nuevo en línea la base de datos anterior " + b.archivo_original + ".";
    case Arreglo::en_linea_anterior:
      return "se puso de nuevo en línea la base de datos anterior " + b.archivo_original + ".";
  }
  return "";
}

std::string mensaje_recuperacion_fallida(const Diario& b, std::string causa) {
  // A cause that already starts with the prefix loses it here, because the returned text puts its
  // own in front.
  if (causa.rfind(PREFIJO_ERROR, 0) == 0) causa.erase(0, std::string(PREFIJO_ERROR).size());
  // In movida and devolviendo the original may sit under the archive name, so the advice covers
  // the rename as well as the online step.
  std::string que_hacer = b.etapa == EtapaCiclo::movida || b.etapa == EtapaCiclo::devolviendo
                              ? "La base de datos original completa es el archivo " + b.archivo_original +
                                    ": cuando el servidor ya no use " + b.base_de_datos +
                                    ", revise si esa base de datos es una restauración terminada y en "
                                    "línea; si no lo es, renombre " +
                                    b.archivo_original + " a " + b.base_de_datos +
                                    ", póngala en línea con gfix -online y borre el archivo " +
                                    ruta_diario() + ". No borre ninguna base de datos."
                              : "La base de datos " + b.base_de_datos +
                                    " no se movió: póngala en línea con gfix -online y borre el "
                                    "archivo " +
                                    ruta_diario() + ".";
  return std::string(PREFIJO_ERROR) + "No fue posible recuperar el mantenimiento interrumpido de " +
         estado().empresa + ": " + causa + " " + que_hacer;
}

// Called before the try block of recuperar_ciclo_interrumpido, so this text reaches the caller as
// it is, without the manual repair advice, and the journal stays on disk.
[[noreturn]] void diario_ajena(const std::string& causa) {
  throw ErrorEmpresa(std::string(PREFIJO_ERROR) + "La bitácora de mantenimiento " + ruta_diario() + " " +
                     causa + ". No se movió ni se borró ningún archivo; revísela a mano.");
}

}  // namespace

std::string texto_restauracion_conservada() {
  const RunState& st = estado();
  return "La restauración de " + st.empresa +
         " terminó en el servidor: se conservó la base de datos restaurada " + st.ruta_bd_actual +
         " y la base de datos anterior quedó en el archivo " + st.ruta_archivar_bd_actual + ".";
}

// Turns a wait that runs out into an exception, so the lines after a call run only once the files
// were reported free. The message says that no file was moved, hence a call belongs before the
// rename it protects. `que` completes "No fue posible ...", and two paths are listed as "a y b".
void exigir_servidor_libre(const std::vector<std::string>& rutas, const std::string& que) {
  if (!esperar_bases_libres(rutas, espera_servidor_libre())) {
    std::string lista;
    for (const auto& r : rutas) lista += (lista.empty() ? "" : " y ") + r;
    throw std::runtime_error(
        "No fue posible " + que + ": el servidor Firebird todavía tiene abierto " + lista +
        " (probablemente un respaldo o una restauración que sigue en curso). No se movió "
        "ningún archivo; ejecute de nuevo el proceso cuando el servidor termine.");
  }
}

Arreglo poner_a_salvo(EtapaCiclo etapa) {
  RunState& st = estado();
  switch (etapa) {
    case EtapaCiclo::desconectando:
    case EtapaCiclo::fuera_de_linea:
      return asegurar_en_linea();
    // The stage alone does not tell where the original is, so the archive file on disk decides. A
    // second attempt can therefore pick up after a rename already made: the archive name is gone
    // and only the online step is left.
    case EtapaCiclo::movida: {
      // Not moved yet (or already put back): only the online step may be missing.
      if (!es_archivo_regular(st.ruta_archivar_bd_actual)) return asegurar_en_linea();
      exigir_servidor_libre({st.ruta_bd_actual, st.ruta_archivar_bd_actual},
                            "restituir la base de datos original " + st.ruta_archivar_bd_actual);
      // Asked only after the wait, since a restore still being written is not in service yet and
      // would be taken for a failed one.
      if (estado_archivo_bd(st.ruta_bd_actual) == EstadoArchivoBd::en_servicio) {
        // A finished restore may already hold new writes of the ERP: it stays.
        en_linea(st.empresa + POSTFIJO_ANT_TEMP);
        return Arreglo::restauracion_conservada;
      }
      // The check attached to the file; let the server close it before it is replaced.
      exigir_servidor_libre({st.ruta_bd_actual},
                            "restituir la base de datos original " + st.ruta_archivar_bd_actual);
      // The rename comes first because en_linea addresses the database by the company's name,
      // which must lead to the original by then.
      renombrar_archivo(st.ruta_archivar_bd_actual, st.ruta_bd_actual);
      en_linea(st.empresa);
      return Arreglo::restituida;
    }
    case EtapaCiclo::devolviendo:
      // The restore failed or did not validate: the original goes back whatever the server says of it.
      if (!es_archivo_regular(st.ruta_archivar_bd_actual)) return asegurar_en_linea();
      exigir_servidor_libre({st.ruta_bd_actual, st.ruta_archivar_bd_actual},
                            "restituir la base de datos original " + st.ruta_archivar_bd_actual);
      renombrar_archivo(st.ruta_archivar_bd_actual, st.ruta_bd_actual);
      en_linea(st.empresa);
      return Arreglo::restituida;
    // Without the archive, or with it already online, nada comes back and the restored file is
    // left alone.
    case EtapaCiclo::restaurada:
      // The restored database is complete and in service; the previous one waits for its closing step.
      if (es_archivo_regular(st.ruta_archivar_bd_actual) && en_linea(st.empresa + POSTFIJO_ANT_TEMP))
        return Arreglo::en_linea_anterior;
      return Arreglo::nada;
  }
  return Arreglo::nada;
}

void recuperar_ciclo_interrumpido(const Diario& b, const std::string& esta_ejecucion) {
  RunState& st = estado();
  // All three must match: poner_a_salvo works on the paths of the run state, not on those in the
  // journal, so a stage recorded for other files would lead it to move the wrong ones.
  if (b.empresa != st.empresa || b.base_de_datos != st.ruta_bd_actual ||
      b.archivo_original != st.ruta_archivar_bd_actual) {
    diario_ajena("nombra archivos que no son los de " + st.empresa);
  }
  // An empty identifier or this run's own skips the check for a living process. The message shows
  // the identifier up to its first blank, so "4120 88231" would appear as "4120".
  if (!b.ejecucion.empty() && b.ejecucion != esta_ejecucion && proceso_vivo(b.ejecucion)) {
    diario_ajena("es de otra ejecución de sanabase que sigue en curso (proceso " +
                 b.ejecucion.substr(0, b.ejecucion.find(' ')) + ")");
  }
  SinInterrupciones sin_interrupciones;
  try {
    // A restore whose program was killed goes on by itself and will replace the file under the
    // company's name: nothing may be moved until it has ended.
    if (!b.restauracion.empty()) {
      // The steady clock keeps a change of the system time from altering the wait. The process is
      // checked before the deadline, so a restore that has ended passes even when the time is
      // already up.
      const auto hasta = std::chrono::steady_clock::now() + espera_servidor_libre();
      while (proceso_vivo(b.restauracion)) {
        if (std::chrono::steady_clock::now() >= hasta) {
          throw std::runtime_error(
              "la restauración que inició la ejecución interrumpida (proceso " +
              b.restauracion.substr(0, b.restauracion.find(' ')) +
              ") sigue en curso. No se movió ningún archivo; ejecute de nuevo el proceso "
              "cuando termine.");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    }
    const std::string hecho = texto_arreglo(poner_a_salvo(b.etapa), b);
    if (!hecho.empty())
      log("Se encontró un mantenimiento interrumpido de " + st.empresa + ": " + hecho, 1, true);
    // Kept for last: if the repair or the log line fails, the journal survives and a later run can
    // start again from the same stage.
    borrar_diario(ruta_diario());
  } catch (const ErrorSanabase& e) {
    // The failure may have come while the field still named the archived database, so it is put
    // back before the error is passed on as this company's.
    st.nombre_bd_shutdown = st.empresa;
    throw ErrorEmpresa(mensaje_recuperacion_fallida(b, e.msg()));
  } catch (const std::exception& e) {
    st.nombre_bd_shutdown = st.empresa;
    throw ErrorEmpresa(mensaje_recuperacion_fallida(b, e.what()));
  }
}

}  // namespace sanabase
