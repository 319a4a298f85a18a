#include "ciclo/ciclo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "ciclo/archivos_ciclo.h"
#include "ciclo/diario.h"
#include "ciclo/espacio.h"
#include "ciclo/herramientas.h"
#include "ciclo/pasos_ciclo.h"
#include "ciclo/recuperacion.h"
#include "ciclo/turno_respaldo.h"
#include "ejecucion/alcance.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "empresa/nombre_empresa.h"
#include "empresa/rutas_actuales.h"
#include "firebird/servicio.h"
#include "respaldos/copia_respaldo.h"
#include "respaldos/historial.h"
#include "respaldos/respaldos_guardados.h"
#include "respaldos/resumen_sha256.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/identidad_proceso.h"
#include "util/proceso.h"
#include "util/senales.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// Yesterday's archived original goes before this cycle sets its own aside; what that really frees
// is checked again, since a file that someone still holds open frees nothing when deleted.
void borrar_archivada_anterior(const Ciclo& c) {
  const std::string& archivada = c.rutas().archivada;
  if (!existe(archivada)) return;
  // The original takes that name at the end of the cycle: it must be free for it.
  if (!es_archivo_regular(archivada)) {
    throw std::runtime_error("No fue posible mover la base de datos original: en " + archivada +
                             " hay algo que no es un archivo regular, y no se borró.");
  }
  // Never delete the only complete copy of an interrupted cycle: only this cycle's journal, at a
  // stage before the move, may stand.
  if (c.etapa() != EtapaCiclo::fuera_de_linea) {
    throw std::runtime_error("No se borró el archivo " + archivada + ": la bitácora " + c.rutas().diario +
                             " puede indicar que es la única copia completa de la base de datos.");
  }
  const bool retenida = abierta_por_servidor(archivada);
  if (::unlink(archivada.c_str()) != 0) {
    throw std::runtime_error(texto_no_fue_posible("borrar el archivo " + archivada, errno));
  }
  sincronizar_carpeta(carpeta_de(archivada));
  if (retenida) {
    log("Una sesión todavía tenía abierta la copia anterior " + archivada +
            ": se borró, pero su espacio no se libera hasta que esa sesión la cierre.",
        1, true);
  }
  checar_espacio_libre(c.rutas(), "Se borró la copia anterior " + archivada +
                                      "; la base de datos no se movió y vuelve a estar en línea.");
}

// One company's cycle; true when it succeeded, false after a step failure. Other failures leave it
// once the company has its database back in service under its own name.
bool ciclo(const std::string& nombre, const std::set<std::string>& ajenas, RespaldoVerificado& respaldo,
           std::chrono::system_clock::time_point inicio, const std::optional<std::string>& nota) {
  RunState& st = estado();
  st.empresa = recortar(nombre, BLANCOS_ASCII);
  const std::optional<std::string> nombre_invalido = problema_de_nombre(st.empresa);
  // The company's paths, made once for the whole cycle and handed to each step.
  RutasEmpresa rutas;
  if (!nombre_invalido) {
    rutas = calcular_rutas();
    crear_carpetas_varias(rutas);
  }
  st.desconexion_exitosa = false;
  Ciclo c(rutas);
  log(mensaje_inicio(), 0, true);
  if (nota) log(*nota, 1, true);

  const bool exito = correr_pasos(
      c,
      [&] {
        if (nombre_invalido) throw ErrorEmpresa(*nombre_invalido);
        checar_nombres_ajenos(rutas, ajenas);
        recuperar_diario_anterior(rutas);
        preparar_desconexion(c);
        checar_espacio_libre(rutas);
        desconectar(c);
        diagnosticar(rutas.bd);
        size_warning(rutas);
        checar_interrupcion();
        borrar_archivada_anterior(c);
        checar_interrupcion();
        // Set aside before its backup: from here on the company's name is vacant, so no session can
        // write to the original after the backup has read it. The log keeps its usual order.
        apartar_original(c, "la base de datos original de esta noche, que se respalda");
        {
          // One backup at a time among the cycles of a run; a turn is waited for offline.
          TurnoDeRespaldo turno;
          const int conservar = service_settings().backups_kept;
          // The kept backups rotate once gbak has written the new one, before it takes the name.
          // It is recorded just before that, so that a run killed from here on leaves a backup the
          // next night knows as this cycle's by its length and time; its SHA-256 is read beside
          // the restore and recorded with the cycle.
          const std::int64_t escrito = respaldar(
              rutas, rutas.apartada,
              [&] { return rotar_respaldos(rutas.respaldo, conservar, rutas.carpeta_respaldos); },
              [&](const RespaldoVerificado& nuevo, std::uintmax_t tamano) {
                anotar_respaldo_escrito(inicio, nuevo, tamano);
              });
          respaldo = {rutas.respaldo, "", "", escrito};
          // The oldest generation goes only now that the new backup stands.
          podar_respaldos(rutas.respaldo, conservar);
        }
        // Read beside the restore, which takes far longer, rather than before or after it.
        Sha256EnParalelo sha(rutas.respaldo);
        log(mensaje_respaldando_BD_original(rutas.bd, rutas.archivada), 1, false);
        log(mensaje_respaldp_BD_original_ok(), 0, true);
        checar_interrupcion();
        restaurar_con_el_nombre(
            c,
            [&rutas](const std::function<void(pid_t)>& al_iniciar) {
              restaurar(rutas, rutas.restaurada, rutas.apartada, al_iniciar);
            },
            "la base de datos restaurada de esta noche",
            [&] {
              // No restore takes the company's name beside a backup that cannot be proven.
              try {
                respaldo.sha256 = sha.esperar();
              } catch (const std::runtime_error& fallo) {
                throw ErrorGbak(mensaje_error_respaldar(fallo.what()));
              }
            });
        log(mensaje_fin(), 0, true);
        log(mensaje_instrucciones_BD_original(rutas.archivada), 0, true);
        asegurar_respaldo(respaldo);
        log("", 0, true);
      },
      true);
  cerrar_ciclo(c, true);
  checar_interrupcion();
  return exito;
}

}  // namespace

// One company from start to end: its cycle (`nota`, a line for its block first), its history
// record and its metrics.
bool mantener_empresa(const std::string& nombre, const std::set<std::string>& ajenas,
                      std::optional<double> estimado, const std::optional<std::string>& nota) {
  metricas_empezar_empresa(nombre);
  const auto inicio = std::chrono::system_clock::now();
  const auto desde = std::chrono::steady_clock::now();
  RespaldoVerificado respaldo;
  bool exito = false;
  try {
    exito = ciclo(nombre, ajenas, respaldo, inicio, nota);
  } catch (...) {
    try {
      anotar_ciclo(inicio, desde, RESULTADO_INTERRUMPIDO, respaldo, estimado);
    } catch (...) {
      // The log file failed too; the failure on its way out is what the run reports.
    }
    throw;
  }
  sumar_respaldo(respaldo);
  anotar_ciclo(inicio, desde, exito ? "correcto" : "con errores", respaldo, estimado);
  metricas_terminar_empresa(exito);
  return exito;
}

void size_warning(const RutasEmpresa& rutas) {
  const std::string& ruta = rutas.bd;
  struct stat info;
  if (::stat(ruta.c_str(), &info) != 0) {
    throw std::runtime_error(texto_no_fue_posible("leer el tamaño del archivo " + ruta, errno));
  }
  if (info.st_size > 2000000000LL) log(mensaje_size(), 1, true);
}

}  // namespace sanabase
