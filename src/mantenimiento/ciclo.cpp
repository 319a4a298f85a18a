#include "mantenimiento/ciclo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ejecucion/alcance.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "firebird/servicio.h"
#include "mantenimiento/archivos_ciclo.h"
#include "mantenimiento/copia_respaldo.h"
#include "mantenimiento/diario.h"
#include "mantenimiento/en_paralelo.h"
#include "mantenimiento/espacio.h"
#include "mantenimiento/herramientas.h"
#include "mantenimiento/historial.h"
#include "mantenimiento/lista_empresas.h"
#include "mantenimiento/nombre_empresa.h"
#include "mantenimiento/pasos_ciclo.h"
#include "mantenimiento/recuperacion.h"
#include "mantenimiento/resumen_sha256.h"
#include "mantenimiento/rutas_empresa.h"
#include "mantenimiento/ventana.h"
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
  const RunState& st = estado();
  const std::string& archivada = st.ruta_archivar_bd_actual;
  if (!existe(archivada)) return;
  // The original takes that name at the end of the cycle: it must be free for it.
  if (!es_archivo_regular(archivada)) {
    throw std::runtime_error("No fue posible mover la base de datos original: en " + archivada +
                             " hay algo que no es un archivo regular, y no se borró.");
  }
  // Never delete the only complete copy of an interrupted cycle: only this cycle's journal, at a
  // stage before the move, may stand.
  if (c.etapa() != EtapaCiclo::fuera_de_linea) {
    throw std::runtime_error("No se borró el archivo " + archivada + ": la bitácora " + ruta_diario() +
                             " puede indicar que es la única copia completa de la base de datos.");
  }
  const bool retenida = abierta_por_servidor(archivada);
  if (::unlink(archivada.c_str()) != 0) {
    throw std::runtime_error("No fue posible borrar el archivo " + archivada + ": " +
                             texto_error_sistema(errno));
  }
  sincronizar_carpeta(carpeta_de(archivada));
  if (retenida) {
    log("Una sesión todavía tenía abierta la copia anterior " + archivada +
            ": se borró, pero su espacio no se libera hasta que esa sesión la cierre.",
        1, true);
  }
  checar_espacio_libre("Se borró la copia anterior " + archivada +
                       "; la base de datos no se movió y vuelve a estar en línea.");
}

// One company's cycle; true when it succeeded, false after a step failure. Other failures leave it
// once the company has its database back in service under its own name.
bool ciclo(const std::string& nombre, const std::set<std::string>& ajenas, RespaldoVerificado& respaldo,
           std::chrono::system_clock::time_point inicio, const std::optional<std::string>& nota) {
  RunState& st = estado();
  st.empresa = recortar(nombre, BLANCOS_ASCII);
  const std::optional<std::string> nombre_invalido = problema_de_nombre(st.empresa);
  if (!nombre_invalido) {
    calcular_rutas();
    crear_carpetas_varias();
  }
  st.desconexion_exitosa = false;
  Ciclo c;
  log(mensaje_inicio(), 0, true);
  if (nota) log(*nota, 1, true);

  const bool exito = correr_pasos(
      c,
      [&] {
        if (nombre_invalido) throw ErrorEmpresa(*nombre_invalido);
        checar_nombres_ajenos(ajenas);
        recuperar_diario_anterior();
        // The server must answer before anything asks it about a stray.
        checar_antes_de_desconectar(st.ruta_bd_actual);
        checar_un_solo_nombre(st.ruta_bd_actual);
        barrer_archivos_sueltos();
        checar_espacio_libre();
        checar_interrupcion();
        c.anotar(EtapaCiclo::desconectando);
        shutdown("offline", st.ruta_bd_actual);
        c.anotar(EtapaCiclo::fuera_de_linea);
        checar_interrupcion();
        diagnosticar(st.ruta_bd_actual);
        size_warning();
        checar_interrupcion();
        borrar_archivada_anterior(c);
        checar_interrupcion();
        // Set aside before its backup: from here on the company's name is vacant, so no session can
        // write to the original after the backup has read it. The log keeps its usual order.
        // A vacant name leads to whatever database the server holds with no file identity.
        checar_sin_base_sin_identidad(st.ruta_bd_actual, st.empresa, MomentoSonda::antes_de_apartar);
        c.anotar(EtapaCiclo::movida);
        renombrar_sin_reemplazar(st.ruta_bd_actual, st.ruta_apartar_bd_actual);
        c.marcar_apartada(true);
        checar_nombre_libre(st.ruta_apartar_bd_actual,
                            "la base de datos original de esta noche, que se respalda");
        {
          // One backup at a time among the cycles of a run; a turn is waited for offline.
          TurnoDeRespaldo turno;
          // Recorded before it takes the name, so that a run killed from here on leaves a backup
          // the next night knows as this cycle's by its length and time; its SHA-256 is read
          // beside the restore and recorded with the cycle.
          const std::int64_t escrito = respaldar(st.ruta_apartar_bd_actual,
                                                 [&](const RespaldoVerificado& nuevo, std::uintmax_t tamano) {
                                                   anotar_respaldo_escrito(inicio, nuevo, tamano);
                                                 });
          respaldo = {st.ruta_respaldo_bd_actual, "", "", escrito};
        }
        // Read beside the restore, which takes far longer, rather than before or after it.
        Sha256EnParalelo sha(st.ruta_respaldo_bd_actual);
        log(mensaje_respaldando_BD_original(st.ruta_bd_actual, st.ruta_archivar_bd_actual), 1, false);
        log(mensaje_respaldp_BD_original_ok(), 0, true);
        checar_interrupcion();
        restaurar_con_el_nombre(
            c,
            [&st](const std::function<void(pid_t)>& al_iniciar) {
              restaurar(st.ruta_restaurar, st.ruta_apartar_bd_actual, al_iniciar);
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
        log(mensaje_instrucciones_BD_original(st.ruta_archivar_bd_actual), 0, true);
        asegurar_respaldo(respaldo);
        log("", 0, true);
      },
      true);
  cerrar_ciclo(c, true);
  checar_interrupcion();
  return exito;
}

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

// A company that the deadline leaves out: its block, its history record and its metrics say so;
// its database is not touched.
void dejar_para_otra_noche(const std::string& empresa, const FueraDeVentana& fuera) {
  RunState& st = estado();
  st.empresa = empresa;
  calcular_rutas();
  crear_carpetas_varias();
  log(mensaje_inicio(), 0, true);
  log(fuera.texto, 1, true);
  log("", 0, true);
  metricas_empezar_empresa(empresa);
  metricas_no_iniciada();
  anotar_no_iniciado(fuera.tamano, fuera.estimado, fuera.limite);
}

// The company's turn: left out when its cycle would end after the deadline, maintained otherwise
// (the block says so when the deadline left it out too many nights to leave it out again).
Desenlace turno_de_empresa(const std::string& nombre, const std::set<std::string>& ajenas,
                           const PlanVentana& plan) {
  const std::string empresa = recortar(nombre, BLANCOS_ASCII);
  if (const std::optional<FueraDeVentana> fuera = plan.fuera_de_ventana(empresa)) {
    dejar_para_otra_noche(empresa, *fuera);
    return Desenlace::no_iniciado;
  }
  return mantener_empresa(nombre, ajenas, plan.estimado(empresa), plan.iniciada_a_pesar_del_limite(empresa))
             ? Desenlace::correcto
             : Desenlace::con_errores;
}

}  // namespace

std::chrono::milliseconds& espera_servidor_libre() {
  static std::chrono::milliseconds espera{ESPERA_SERVIDOR_LIBRE};
  return espera;
}

void optimizar_empresas() {
  RunState& st = estado();
  const std::time_t inicio = std::time(nullptr);
  const std::string& seleccion = valor_requerido(st.empresas_seleccionadas, "EMPRESAS_SELECCIONADAS");
  // A setting the cycle uses once a backup is made is checked before any database leaves service.
  service_settings();
  st.es_config = seleccion == "Config";
  const EmpresasDeLaCorrida empresas = empresas_de_la_corrida(seleccion, st.es_config);
  const std::vector<std::string>& lista = empresas.lista;
  const std::set<std::string>& ajenas = empresas.ajenas;
  const int a_la_vez = service_settings().parallel_companies;
  const std::optional<int> limite = service_settings().maintenance_deadline;
  // START_ORDER=list: side by side in list order, as one at a time.
  const PlanVentana plan(lista, st.es_config, valor_requerido(st.ruta_dir_datos, "RUTA_CONEX"),
                         service_settings().start_in_list_order ? 1 : a_la_vez, limite, inicio);
  const CuentaCiclos cuenta = mantener_en_paralelo(
      lista, a_la_vez,
      [&ajenas, &plan](const std::string& nombre) { return turno_de_empresa(nombre, ajenas, plan); },
      plan.orden());
  if (limite) metricas().no_iniciadas = cuenta.no_iniciadas;
  // After the cycles, which make the backup folder on a first night.
  for (const std::string& empresa : empresas.no_registradas) anotar_no_registrada(empresa);
  log(mensaje_empresas_ok(cuenta.correctas), 0, true);
  if (cuenta.con_errores > 0) log(mensaje_empresas_err(cuenta.con_errores), 0, true);
  if (cuenta.no_iniciadas > 0) log(mensaje_empresas_no_iniciadas(cuenta.no_iniciadas), 0, true);
}

void fijar_rutas() {
  RunState& st = estado();
  const RutasEmpresa r = rutas_empresa(valor_requerido(st.ruta_dir_datos, "RUTA_CONEX"), st.empresa,
                                       st.es_config, identidad_ciclo());
  st.ruta_dir_respaldo = r.carpeta_respaldos;
  st.ruta_bd_actual = r.bd;
  st.ruta_archivar_bd_actual = r.archivada;
  st.ruta_apartar_bd_actual = r.apartada;
  st.ruta_restaurar = r.restaurada;
  st.ruta_respaldo_bd_actual = r.respaldo;
}

std::string ruta_dir_respaldos(const std::string& ruta_dir_datos) {
  return rutas_empresa(ruta_dir_datos, "", false).carpeta_respaldos;
}

void calcular_rutas() {
  fijar_rutas();
  RunState& st = estado();
  const std::string& datos = *st.ruta_dir_datos;
  const std::string carpeta_respaldo = carpeta_de(st.ruta_respaldo_bd_actual);
  if (st.es_config && !existe(carpeta_respaldo)) crear_carpetas_como(carpeta_respaldo, datos);
}

void crear_carpetas_varias() {
  const RunState& st = estado();
  if (!st.ruta_dir_log_file.empty() && !es_carpeta(st.ruta_dir_log_file))
    crear_carpetas(st.ruta_dir_log_file);
  if (!es_carpeta(st.ruta_dir_respaldo)) {
    crear_carpetas_como(st.ruta_dir_respaldo, valor_requerido(st.ruta_dir_datos, "RUTA_CONEX"));
  }
}

void size_warning() {
  const std::string& ruta = estado().ruta_bd_actual;
  struct stat info;
  if (::stat(ruta.c_str(), &info) != 0) {
    throw std::runtime_error("No fue posible leer el tamaño del archivo " + ruta + ": " +
                             texto_error_sistema(errno));
  }
  if (info.st_size > 2000000000LL) log(mensaje_size(), 1, true);
}

}  // namespace sanabase
