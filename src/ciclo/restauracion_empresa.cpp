/*
 * Replaces a company's database with the contents of one of its kept backups. The calls go in
 * order: preparar_restauracion sets the company in the shared run state and returns its paths,
 * elegir_respaldo picks and proves a backup, elegir_de_nuevo proves it again after a wait, and
 * restaurar_empresa does the work. The later functions read the company from that state, so
 * preparar_restauracion must come first. A backup is refused before any step of the restore has
 * run.
 */
#include "ciclo/restauracion_empresa.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ciclo/archivos_ciclo.h"
#include "ciclo/diario.h"
#include "ciclo/espacio.h"
#include "ciclo/herramientas.h"
#include "ciclo/pasos_ciclo.h"
#include "ciclo/recuperacion.h"
#include "ejecucion/alcance.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "empresa/nombre_empresa.h"
#include "empresa/rutas_actuales.h"
#include "empresa/rutas_empresa.h"
#include "firebird/consultas.h"
#include "respaldos/respaldos_guardados.h"
#include "respaldos/resumen_sha256.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/identidad_proceso.h"
#include "util/senales.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// What to do with a backup the restore refuses, after "No se restauró {empresa}: ": the installed
// documents, never the source tree's.
constexpr const char* A_MANO =
    " Si aun así debe restaurarlo, hágalo a mano como indican man 8 sanabase (RESTAURAR UNA EMPRESA DESDE "
    "UN RESPALDO) y /usr/share/doc/sanabase/guia.md (\"Restoring a company\", \"By hand\").";

// Its text promises that nothing changed, so call it only before the first step that alters or
// moves a file.
[[noreturn]] void rechazar(const std::string& causa) {
  throw ErrorEmpresa(std::string(PREFIJO_ERROR) + "No se restauró " + estado().empresa + ": " + causa +
                     " No se cambió nada.");
}

// The copy folder's newest name for the company's backup; empty without a copy folder.
std::string respaldo_en_copias() {
  // The run state must already hold the data folder, which is dereferenced here.
  const RunState& st = estado();
  return rutas_empresa(*st.ruta_dir_datos, st.empresa, st.es_config, "", service_settings().backup_copy_dir)
      .copia;
}

// The kept backups of the company, local first, each newest first.
std::vector<RespaldoGuardado> guardados(const RutasEmpresa& propias,
                                        const std::vector<RegistroHistorial>& historial) {
  const RunState& st = estado();
  std::vector<RespaldoGuardado> lista = respaldos_guardados(propias.respaldo, historial);
  const RutasEmpresa rutas =
      rutas_empresa(*st.ruta_dir_datos, st.empresa, st.es_config, "", service_settings().backup_copy_dir);
  // A copy folder that is not set, or not there now, adds nothing to the list; the local backups
  // still count.
  if (!rutas.copia.empty() && es_carpeta(rutas.carpeta_copia)) {
    for (RespaldoGuardado& g : respaldos_guardados(
             rutas.copia, con_copias_trasladadas(historial, rutas.copia_heredada, rutas.copia)))
      lista.push_back(std::move(g));
  }
  // The order matters to elegir_respaldo, which takes the front or the first match: a local backup
  // wins over a copy of the same name, and over a newer copy when none is named.
  return lista;
}

std::string aceptados(const RutasEmpresa& rutas) {
  const RunState& st = estado();
  const std::string copia = respaldo_en_copias();
  // The last four characters are cut below to build the dated form, so the name must end in a
  // four-character extension: DEMO.fbk has 8, DEMO is kept, and the text shows
  // DEMO_AAAAMMDD_HHMMSS.fbk.
  const std::string base = nombre_de(rutas.respaldo);
  return "solo se aceptan los respaldos guardados de " + st.empresa + ": " + base + " o " +
         base.substr(0, base.size() - 4) + "_AAAAMMDD_HHMMSS.fbk en la carpeta " + rutas.carpeta_respaldo +
         (copia.empty() ? "" : " o en la carpeta " + carpeta_de(copia)) + ".";
}

}  // namespace

RutasEmpresa preparar_restauracion(const std::string& empresa) {
  RunState& st = estado();
  // Stored before the check and before calcular_rutas, which takes no argument and so depends on
  // the run state. A refused name stays there after the failure.
  st.empresa = recortar(empresa, BLANCOS_ASCII);
  if (auto problema = problema_de_nombre(st.empresa)) throw ErrorEmpresa(*problema);
  return calcular_rutas();
}

RespaldoElegido elegir_respaldo(const RutasEmpresa& rutas, const std::string& pedido) {
  const RunState& st = estado();
  std::vector<RegistroHistorial> historial;
  try {
    // An unreadable history is a refusal, not an empty list: without its records no backup could
    // be proven.
    historial = leer_historial(rutas.carpeta_respaldos);
  } catch (const std::exception& e) {
    rechazar(std::string("no se pudo leer el historial de respaldos: ") + e.what());
  }
  const std::vector<RespaldoGuardado> lista = guardados(rutas, historial);
  const RespaldoGuardado* elegido = nullptr;
  if (pedido.empty()) {
    if (lista.empty()) {
      rechazar("no hay ningún respaldo guardado de " + st.empresa + "; " + aceptados(rutas));
    }
    // The newest local backup, or the newest copy when no local one is kept.
    elegido = &lista.front();
  } else {
    const bool con_carpeta = pedido.find('/') != std::string::npos;
    for (const RespaldoGuardado& g : lista) {
      if (nombre_de(g.ruta) != (con_carpeta ? nombre_de(pedido) : pedido)) continue;
      // The last part of a path can match in both folders; this test makes a path into the copy
      // folder skip the local backup of the same name.
      if (con_carpeta && !misma_carpeta(pedido, g.ruta)) continue;
      elegido = &g;
      break;
    }
    if (elegido == nullptr)
      rechazar("el archivo " + pedido + " no es un respaldo guardado; " + aceptados(rutas));
  }
  // A record written before the backup took its name has no SHA-256 to prove it by: as none.
  if (!elegido->registro || elegido->registro->respaldo.sha256.empty()) {
    rechazar("el historial " + rutas.historial + " no tiene registro del respaldo " + elegido->ruta +
             ", así que no se puede comprobar que sea el que se escribió." + A_MANO);
  }
  std::string leido;
  try {
    leido = sha256_de_archivo(elegido->ruta);
  } catch (const std::exception& e) {
    rechazar(std::string("no se pudo leer el respaldo: ") + e.what());
  }
  if (leido != elegido->registro->respaldo.sha256) {
    rechazar("el respaldo " + elegido->ruta + " cambió desde que se escribió: su SHA-256 es " + leido +
             " y el historial registra " + elegido->registro->respaldo.sha256 + "." + A_MANO);
  }
  // Both values are copied out, because `elegido` points into `lista`, which ends with this call.
  return {elegido->ruta, *elegido->registro};
}

RespaldoElegido elegir_de_nuevo(const RutasEmpresa& rutas, const RespaldoElegido& confirmado) {
  // Asked for by the confirmed path, never as an empty request, so a newer backup written
  // meanwhile cannot be chosen in its place.
  RespaldoElegido ahora = elegir_respaldo(rutas, confirmado.ruta);
  // A new backup under the same name passes elegir_respaldo, since it matches its own new record.
  // Only comparing the two records' digests shows that the content is not what was confirmed.
  if (ahora.registro.respaldo.sha256 != confirmado.registro.respaldo.sha256) {
    rechazar("el respaldo " + confirmado.ruta +
             " ya no es el que se confirmó: otra ejecución escribió uno nuevo con ese nombre mientras se "
             "esperaba la respuesta.");
  }
  return ahora;
}

// The name depends on the second in `cuando`, so compute it once and hand that same value to
// restaurar_empresa. It lies in the database's own folder, where a rename never has to cross file
// systems.
std::string ruta_antes_de_restaurar(const RutasEmpresa& rutas, std::time_t cuando) {
  return ruta_antes_de_restaurar_en(carpeta_de(rutas.bd), estado().empresa, marca_de_tiempo(cuando));
}

bool restaurar_empresa(const RutasEmpresa& rutas, const RespaldoElegido& r, const std::string& reemplazada) {
  RunState& st = estado();
  st.desconexion_exitosa = false;
  // The original replaced takes the dated name at the end, not the nightly archive's.
  RutasEmpresa propias = rutas;
  // Must be set before Ciclo is built from this copy. `rutas` keeps the nightly name for the
  // recovery below.
  propias.archivada = reemplazada;
  Ciclo c(propias);
  c.anotar_archivo_final();
  log("Restauración de " + st.empresa + " desde el respaldo " + r.ruta + ":", 0, true);

  const bool exito = correr_pasos(
      c,
      [&] {
        if (!st.es_config) checar_nombres_ajenos(rutas, empresas_registradas(nombres_propios(st.empresa)));
        // An earlier cycle's journal archives its original under the nightly name.
        recuperar_diario_anterior(rutas);
        // The run's record names where this restore archives the database it replaces.
        st.ruta_archivar_bd_actual = reemplazada;
        // A rename silently replaces its target, so a taken name is refused here, while the
        // database has not yet been disconnected.
        if (existe(reemplazada))
          throw ErrorEmpresa(std::string(PREFIJO_ERROR) + "Ya existe el archivo " + reemplazada + ".");
        preparar_desconexion(c);
        // The restored file is about the size the cycle that wrote the backup restored.
        std::int64_t tamano = 0;
        // The size has to be read before apartar_original, which takes the file away from this
        // name. It is used only when the backup's record has no size of its own.
        struct stat actual;
        if (r.registro.tamano_despues) {
          tamano = static_cast<std::int64_t>(*r.registro.tamano_despues);
        } else if (::stat(propias.bd.c_str(), &actual) == 0) {
          tamano = actual.st_size;
        } else {
          // Without a size the space check would pass whatever the disk holds.
          throw ErrorEmpresa(std::string(PREFIJO_ERROR) +
                             texto_no_fue_posible("leer el tamaño de " + propias.bd + " (stat)", errno));
        }
        // Checked before desconectar, so a full disk ends the restore without first taking the
        // database out of service.
        checar_espacio_para_restaurar(propias, tamano);
        desconectar(c);
        apartar_original(c, "la base de datos que se reemplaza");
        log(mensaje_respaldando_BD_original(propias.bd, reemplazada), 1, false);
        log(mensaje_respaldp_BD_original_ok(), 0, true);
        // A signal that came while the original was being set aside is noticed here, before the
        // long restore starts.
        checar_interrupcion();
        // The server wrote the local backups; a copy is this program's own, which the server may not read.
        restaurar_con_el_nombre(
            c,
            [&](const std::function<void(pid_t)>& al_iniciar) {
              // Restores into the hidden file, not under the company's name. The last argument is
              // false for a backup in the local backup folder and true for one in the copy folder.
              restaurar_desde(r.ruta, propias.restaurada, propias.apartada, al_iniciar,
                              !misma_carpeta(r.ruta, propias.respaldo));
            },
            "la base de datos restaurada");
      },
      false);
  // Runs after success and failure alike, and before the messages, because they depend on it: when
  // it returns true, neither says that the original is online.
  const bool pendiente = cerrar_ciclo(c, false);
  SinInterrupciones sin_interrupciones;
  if (exito) {
    // If the original still has its set-aside name, the log gives that one; otherwise it gives the
    // dated name, so the administrator is sent to where the file is.
    const std::string donde = es_archivo_regular(propias.apartada) ? propias.apartada : propias.archivada;
    // What was committed after the backup was written is not in the restored database.
    log("La restauración de " + st.empresa + " terminó correctamente: la base de datos " + propias.bd +
            " es la del respaldo " + r.ruta + ". La base de datos que estaba en servicio se guardó como " +
            donde + (pendiente ? "." : " y está en línea.") + " El respaldo se escribió el " +
            fecha_legible(static_cast<std::time_t>(r.registro.respaldo.escrito)) +
            ": las filas confirmadas desde entonces solo están en " + donde + ".",
        1, true);
  } else {
    // This text holds because a false result comes only after the failed step was rolled back.
    log("No se restauró " + st.empresa + ": la base de datos " + propias.bd +
            " es la que estaba en servicio" + (pendiente ? "." : " y está en línea."),
        1, true);
  }
  log("", 0, true);
  // Comes after the log lines, so a signal cannot keep the outcome out of the log, though the
  // caller then gets an exception instead of the result.
  checar_interrupcion();
  return exito;
}

}  // namespace sanabase
