#include "sanabase/ciclo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/archivos.h"
#include "common/error_sistema.h"
#include "common/identidad_proceso.h"
#include "common/senales.h"
#include "common/texto.h"
#include "dbserver/consultas.h"
#include "dbserver/herramientas.h"
#include "dbserver/proceso.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "sanabase/diario.h"
#include "sanabase/espacio.h"
#include "sanabase/recuperacion.h"

namespace sanabase {

namespace {

// The stage that the current cycle's journal records; none before the cycle wrote one.
std::optional<EtapaCiclo> g_etapa;

// This run, as journals name it.
std::string esta_ejecucion() {
  static const std::string id = identificar_proceso(::getpid());
  return id;
}

void anotar_etapa(EtapaCiclo etapa, const std::string& restauracion = "") {
  const RunState& st = estado();
  escribir_diario(ruta_diario(), Diario{st.empresa, st.ruta_bd_actual, st.ruta_archivar_bd_actual, etapa,
                                        restauracion, esta_ejecucion()});
  g_etapa = etapa;
}

// A company name becomes part of file names: it may not leave the data folder or hold control
// characters.
std::optional<std::string> problema_de_nombre(const std::string& empresa) {
  bool control = false;
  for (unsigned char c : empresa) control = control || c < 0x20 || c == 0x7f;
  if (!empresa.empty() && empresa != "." && empresa != ".." && empresa.find('/') == std::string::npos &&
      !control) {
    return std::nullopt;
  }
  std::string visible;
  for (unsigned char c : empresa) visible += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return std::string(PREFIJO_ERROR) + "El nombre de empresa \"" + visible +
         "\" no sirve como nombre de archivo de base de datos; no se procesó.";
}

// The closing step after a step failure: the database, back under its own name, goes online once
// the server has let go of it.
void cerrar_tras_fallo_de_paso() {
  const RunState& st = estado();
  if (!st.desconexion_exitosa) return;
  exigir_servidor_libre({st.ruta_bd_actual}, "poner en línea la base de datos " + st.ruta_bd_actual);
  shutdown("online");
}

// A cycle that ends with a failure that is not a step failure (a signal among them): the company
// keeps a database in service under its own name. The journal goes once that is done.
void cerrar_tras_interrupcion(bool devolucion_fallida) {
  RunState& st = estado();
  if (!g_etapa) return;
  if (devolucion_fallida) {
    // The roll-back already failed: the closing step acts on the file set aside, and the journal
    // stays for the next run.
    if (st.desconexion_exitosa) poner_en_linea_si_hace_falta();
    return;
  }
  if (poner_a_salvo(*g_etapa) == Arreglo::restauracion_conservada) {
    log("", 0, true);
    log(texto_restauracion_conservada(), 1, true);
  }
  borrar_diario(ruta_diario());
  g_etapa.reset();
}

// One company's cycle; true when it succeeded, false after a step failure. Other failures leave it
// once the company has its database back in service under its own name.
bool ciclo(const std::string& nombre) {
  RunState& st = estado();
  st.empresa = recortar(nombre, BLANCOS_ASCII);
  const std::optional<std::string> nombre_invalido = problema_de_nombre(st.empresa);
  if (!nombre_invalido) {
    calcular_rutas();
    crear_carpetas_varias();
  }
  st.desconexion_exitosa = false;
  st.restaurar_bd_renombrada = false;
  st.nombre_bd_shutdown = st.empresa;
  g_etapa.reset();
  log(mensaje_inicio(), 0, true);

  bool exito = false;
  bool devolucion_fallida = false;
  try {
    try {
      if (nombre_invalido) throw ErrorEmpresa(*nombre_invalido);
      std::optional<Diario> previa;
      try {
        previa = leer_diario(ruta_diario());
      } catch (const std::exception& e) {
        throw ErrorEmpresa(std::string(PREFIJO_ERROR) + e.what() +
                           " No se movió ni se borró ningún archivo.");
      }
      if (previa) recuperar_ciclo_interrumpido(*previa, esta_ejecucion());
      checar_espacio_libre();
      checar_interrupcion();
      anotar_etapa(EtapaCiclo::desconectando);
      shutdown("offline");
      anotar_etapa(EtapaCiclo::fuera_de_linea);
      checar_interrupcion();
      diagnosticar();
      size_warning();
      checar_interrupcion();
      respaldar();
      checar_interrupcion();
      renombrar_bd_original();
      checar_interrupcion();
      restaurar([](pid_t pid) { anotar_etapa(EtapaCiclo::movida, identificar_proceso(pid)); });
      anotar_etapa(EtapaCiclo::restaurada);
      checar_interrupcion();
      diagnosticar();
      log(mensaje_fin(), 0, true);
      log(mensaje_instrucciones_BD_original(st.ruta_archivar_bd_actual), 0, true);
      log("", 0, true);
      exito = true;
    } catch (const FalloDePaso& e) {
      SinInterrupciones sin_interrupciones;
      log("", 0, true);
      log(e.msg(), 1, true);
      devolucion_fallida = true;
      // A run killed during the roll-back must not keep a restore that failed or did not validate.
      if (st.restaurar_bd_renombrada && g_etapa) anotar_etapa(EtapaCiclo::devolviendo);
      restaurar_bd_renombrada_proc();
      devolucion_fallida = false;
      log("", 0, true);
    }
  } catch (...) {
    SinInterrupciones sin_interrupciones;
    cerrar_tras_interrupcion(devolucion_fallida);
    throw;
  }
  {
    SinInterrupciones sin_interrupciones;
    if (exito) {
      if (st.desconexion_exitosa) shutdown("online");
    } else {
      cerrar_tras_fallo_de_paso();
    }
    // Only the journal this cycle wrote: one it could not trust or recover stays.
    if (g_etapa) borrar_diario(ruta_diario());
    g_etapa.reset();
  }
  checar_interrupcion();
  return exito;
}

}  // namespace

std::chrono::milliseconds& espera_servidor_libre() {
  static std::chrono::milliseconds espera{ESPERA_SERVIDOR_LIBRE};
  return espera;
}

void optimizar_empresas() {
  RunState& st = estado();
  std::int64_t correctas = 0, con_errores = 0;
  const std::string& seleccion = valor_requerido(st.empresas_seleccionadas, "EMPRESAS_SELECCIONADAS");
  auto piezas = partir(seleccion, ',');
  st.es_config = seleccion == "Config";
  const std::vector<std::string> lista =
      st.es_config ? std::vector<std::string>{"Config"} : limpiar_lista_empresas(piezas);
  for (const std::string& nombre : lista) {
    checar_interrupcion();
    metricas_empezar_empresa(nombre);
    const bool exito = ciclo(nombre);
    metricas_terminar_empresa(exito);
    if (exito) {
      ++correctas;
    } else {
      ++con_errores;
    }
  }
  log(mensaje_empresas_ok(correctas), 0, true);
  if (con_errores > 0) log(mensaje_empresas_err(con_errores), 0, true);
}

void fijar_rutas() {
  RunState& st = estado();
  const std::string& datos = valor_requerido(st.ruta_dir_datos, "RUTA_CONEX");
  const std::string carpeta_bd = st.es_config ? datos + "/System" : datos;
  const std::string carpeta_respaldo = st.es_config ? datos + "/Respaldos/System" : datos + "/Respaldos";
  st.ruta_bd_actual = carpeta_bd + "/" + st.empresa + ".fdb";
  st.ruta_archivar_bd_actual = carpeta_bd + "/" + st.empresa + POSTFIJO_ANT_TEMP + ".fdb";
  st.ruta_restaurar = st.ruta_bd_actual;
  st.ruta_respaldo_bd_actual = carpeta_respaldo + "/" + st.empresa + "_MANTENIMIENTO.fbk";
  st.ruta_dir_respaldo = datos + "/Respaldos";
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

void renombrar_bd_original() {
  RunState& st = estado();
  if (es_archivo_regular(st.ruta_archivar_bd_actual)) {
    // Never delete the only complete copy of an interrupted cycle: only this cycle's journal, at a
    // stage before the move, may stand.
    if (g_etapa != EtapaCiclo::fuera_de_linea) {
      throw std::runtime_error("No se borró el archivo " + st.ruta_archivar_bd_actual + ": la bitácora " +
                               ruta_diario() +
                               " puede indicar que es la única copia completa de la base de datos.");
    }
    if (::unlink(st.ruta_archivar_bd_actual.c_str()) != 0) {
      throw std::runtime_error("No fue posible borrar el archivo " + st.ruta_archivar_bd_actual + ": " +
                               texto_error_sistema(errno));
    }
    sincronizar_carpeta(carpeta_de(st.ruta_archivar_bd_actual));
  }
  log(mensaje_respaldando_BD_original(st.ruta_bd_actual, st.ruta_archivar_bd_actual), 1, false);
  anotar_etapa(EtapaCiclo::movida);
  renombrar_archivo(st.ruta_bd_actual, st.ruta_archivar_bd_actual);
  log(mensaje_respaldp_BD_original_ok(), 0, true);
  st.nombre_bd_shutdown = st.empresa + POSTFIJO_ANT_TEMP;
  st.restaurar_bd_renombrada = true;
}

void restaurar_bd_renombrada_proc() {
  RunState& st = estado();
  if (st.restaurar_bd_renombrada) {
    exigir_servidor_libre({st.ruta_bd_actual},
                          "restituir la base de datos original " + st.ruta_archivar_bd_actual);
    renombrar_archivo(st.ruta_archivar_bd_actual, st.ruta_bd_actual);
  }
  st.nombre_bd_shutdown = st.empresa;
}

}  // namespace sanabase
