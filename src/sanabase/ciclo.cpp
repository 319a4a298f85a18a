#include "sanabase/ciclo.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/archivos.h"
#include "common/texto.h"
#include "dbserver/consultas.h"
#include "dbserver/herramientas.h"
#include "dbserver/proceso.h"
#include "dbserver/servicio.h"
#include "sanabase/bitacora.h"
#include "sanabase/errores.h"
#include "sanabase/mensajes.h"
#include "sanabase/run_log.h"
#include "sanabase/run_state.h"
#include "sanabase/senales.h"

namespace sanabase {

namespace {

// A recovery of an interrupted cycle that could not be completed: it fails that company's cycle.
class ErrorRecuperacion : public ErrorSanabase {
  using ErrorSanabase::ErrorSanabase;
};

std::string recortar(const std::string& texto) {
  const char* blancos = " \t\n\r\f\v";
  auto inicio = texto.find_first_not_of(blancos);
  if (inicio == std::string::npos) return "";
  return texto.substr(inicio, texto.find_last_not_of(blancos) - inicio + 1);
}

void renombrar(const std::string& origen, const std::string& destino) {
  if (::rename(origen.c_str(), destino.c_str()) != 0) {
    throw std::runtime_error("No fue posible renombrar el archivo " + origen + " a " + destino + ": " +
                             std::strerror(errno));
  }
  sincronizar_carpeta(carpeta_de(destino));
}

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

Bitacora bitacora_actual(EtapaCiclo etapa) {
  const RunState& st = estado();
  return Bitacora{st.empresa, st.ruta_bd_actual, st.ruta_archivar_bd_actual, etapa, ""};
}

std::string mensaje_recuperacion_fallida(const Bitacora& b, std::string causa) {
  if (causa.rfind(PREFIJO_ERROR, 0) == 0) causa.erase(0, std::string(PREFIJO_ERROR).size());
  std::string que_hacer = b.etapa == EtapaCiclo::movida
                              ? "La base de datos original completa es el archivo " + b.archivo_original +
                                    ": cuando el servidor ya no use " + b.base_de_datos + ", renombre " +
                                    b.archivo_original + " a " + b.base_de_datos +
                                    ", póngala en línea con gfix -online y borre el archivo " +
                                    ruta_bitacora() + ". No borre ninguna base de datos."
                              : "La base de datos " + b.base_de_datos +
                                    " no se movió: póngala en línea con gfix -online y borre el "
                                    "archivo " +
                                    ruta_bitacora() + ".";
  return std::string(PREFIJO_ERROR) + "No fue posible recuperar el mantenimiento interrumpido de " +
         estado().empresa + ": " + causa + " " + que_hacer;
}

// The online step for a database whose state is unknown; false when it was already in service
// (gfix then refuses the target mode).
bool poner_en_linea_si_hace_falta() {
  try {
    shutdown("online");
    return true;
  } catch (const ErrorGfix&) {
    return false;
  }
}

// An earlier cycle of this company was interrupted: put the original database back in service.
void recuperar_ciclo_interrumpido(const Bitacora& b) {
  RunState& st = estado();
  try {
    // A restore whose program was killed goes on by itself and will replace the file under the
    // company's name: nothing may be moved until it has ended.
    if (!b.restauracion.empty()) {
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
    std::string hecho;
    st.nombre_bd_shutdown = st.empresa;
    switch (b.etapa) {
      case EtapaCiclo::desconectando:
        // Killed during the offline step: the database may never have left service.
        if (poner_en_linea_si_hace_falta())
          hecho = "se puso de nuevo en línea la base de datos " + b.base_de_datos + ".";
        break;
      case EtapaCiclo::fuera_de_linea:
        shutdown("online");
        hecho = "se puso de nuevo en línea la base de datos " + b.base_de_datos + ".";
        break;
      case EtapaCiclo::movida:
        if (es_archivo_regular(b.archivo_original)) {
          exigir_servidor_libre({b.base_de_datos, b.archivo_original}, "restituir la base de datos original");
          renombrar(b.archivo_original, b.base_de_datos);
          // A run whose roll-back failed has already put the set-aside file back in service.
          poner_en_linea_si_hace_falta();
          hecho = "se restituyó la base de datos original desde el archivo " + b.archivo_original + ".";
        } else if (poner_en_linea_si_hace_falta()) {
          // The file had not been moved yet, or had already been put back.
          hecho = "se puso de nuevo en línea la base de datos " + b.base_de_datos + ".";
        }
        break;
      case EtapaCiclo::restaurada:
        // The restored database is complete and in service; the previous one waits for its closing step.
        st.nombre_bd_shutdown = st.empresa + POSTFIJO_ANT_TEMP;
        if (es_archivo_regular(b.archivo_original) && poner_en_linea_si_hace_falta()) {
          hecho = "se puso de nuevo en línea la base de datos anterior " + b.archivo_original + ".";
        }
        st.nombre_bd_shutdown = st.empresa;
        break;
    }
    if (!hecho.empty())
      log("Se encontró un mantenimiento interrumpido de " + st.empresa + ": " + hecho, 1, true);
    borrar_bitacora(ruta_bitacora());
  } catch (const ErrorSanabase& e) {
    throw ErrorRecuperacion(mensaje_recuperacion_fallida(b, e.msg()));
  } catch (const Interrupcion&) {
    throw;
  } catch (const std::exception& e) {
    throw ErrorRecuperacion(mensaje_recuperacion_fallida(b, e.what()));
  }
}

// The closing step: whatever the offline step took out of service goes back online.
void paso_de_cierre() {
  if (estado().desconexion_exitosa) shutdown("online");
}

bool es_fallo_de_paso(const ErrorSanabase& e) {
  return dynamic_cast<const ErrorGfix*>(&e) || dynamic_cast<const ErrorGbak*>(&e) ||
         dynamic_cast<const ErrorRecuperacion*>(&e);
}

// One company's cycle; true when it succeeded, false after a step failure. Other failures leave it
// after the roll-back and the closing step.
bool ciclo(const std::string& nombre) {
  RunState& st = estado();
  st.empresa = recortar(nombre);
  calcular_rutas();
  crear_carpetas_varias();
  st.desconexion_exitosa = false;
  st.restaurar_bd_renombrada = false;
  st.nombre_bd_shutdown = st.empresa;
  log(mensaje_inicio(), 0, true);

  const std::string bitacora = ruta_bitacora();
  // The file is still set aside (moved and not yet put back).
  auto apartada = [&st] { return st.restaurar_bd_renombrada && st.nombre_bd_shutdown != st.empresa; };
  bool exito = false;
  bool recuperacion_pendiente = false;
  bool offline_en_curso = false;
  bool devolucion_intentada = false;
  try {
    try {
      std::optional<Bitacora> previa;
      try {
        previa = leer_bitacora(bitacora);
      } catch (const std::exception& e) {
        throw ErrorRecuperacion(std::string(PREFIJO_ERROR) + e.what());
      }
      if (previa) {
        recuperacion_pendiente = true;
        {
          SinInterrupciones sin_interrupciones;
          recuperar_ciclo_interrumpido(*previa);
        }
        recuperacion_pendiente = false;
      }
      checar_interrupcion();
      escribir_bitacora(bitacora, bitacora_actual(EtapaCiclo::desconectando));
      offline_en_curso = true;
      shutdown("offline");
      offline_en_curso = false;
      escribir_bitacora(bitacora, bitacora_actual(EtapaCiclo::fuera_de_linea));
      checar_interrupcion();
      diagnosticar();
      size_warning();
      checar_interrupcion();
      respaldar();
      checar_interrupcion();
      renombrar_bd_original();
      checar_interrupcion();
      {
        Bitacora movida = bitacora_actual(EtapaCiclo::movida);
        al_iniciar_proceso() = [&](pid_t pid) {
          movida.restauracion = identificar_proceso(pid);
          escribir_bitacora(bitacora, movida);
        };
        struct Quitar {
          ~Quitar() { al_iniciar_proceso() = nullptr; }
        } quitar;
        restaurar();
      }
      escribir_bitacora(bitacora, bitacora_actual(EtapaCiclo::restaurada));
      checar_interrupcion();
      diagnosticar();
      log(mensaje_fin(), 0, true);
      log(mensaje_instrucciones_BD_original(st.ruta_archivar_bd_actual), 0, true);
      log("", 0, true);
      exito = true;
    } catch (const ErrorSanabase& e) {
      if (!es_fallo_de_paso(e)) throw;
      SinInterrupciones sin_interrupciones;
      log("", 0, true);
      log(e.msg(), 1, true);
      devolucion_intentada = true;
      restaurar_bd_renombrada_proc();
      log("", 0, true);
    }
  } catch (...) {
    // Not a step failure: the run ends, but the company keeps its database under its own name.
    SinInterrupciones sin_interrupciones;
    if (apartada() && !devolucion_intentada) {
      try {
        restaurar_bd_renombrada_proc();
      } catch (...) {
        paso_de_cierre();
        throw;
      }
    }
    paso_de_cierre();
    // Interrupted while gfix was taking the database out of service: it may have done so.
    if (offline_en_curso && !st.desconexion_exitosa) poner_en_linea_si_hace_falta();
    // A file still set aside, or a recovery not completed, keeps its journal for the next run.
    if (!recuperacion_pendiente && !apartada()) borrar_bitacora(bitacora);
    throw;
  }
  {
    SinInterrupciones sin_interrupciones;
    paso_de_cierre();
    // A recovery that could not be completed keeps its journal for the administrator and the next run.
    if (!recuperacion_pendiente) borrar_bitacora(bitacora);
  }
  checar_interrupcion();
  return exito;
}

}  // namespace

std::chrono::milliseconds& espera_servidor_libre() {
  static std::chrono::milliseconds espera{std::chrono::seconds(60)};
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
    if (ciclo(nombre)) {
      ++correctas;
    } else {
      ++con_errores;
    }
  }
  log(mensaje_empresas_ok(correctas), 0, true);
  if (con_errores > 0) log(mensaje_empresas_err(con_errores), 0, true);
}

void calcular_rutas() {
  RunState& st = estado();
  const std::string& datos = valor_requerido(st.ruta_dir_datos, "RUTA_CONEX");
  const std::string carpeta_bd = st.es_config ? datos + "/System" : datos;
  const std::string carpeta_respaldo = st.es_config ? datos + "/Respaldos/System" : datos + "/Respaldos";
  st.ruta_bd_actual = carpeta_bd + "/" + st.empresa + ".fdb";
  st.ruta_archivar_bd_actual = carpeta_bd + "/" + st.empresa + POSTFIJO_ANT_TEMP + ".fdb";
  st.ruta_restaurar = st.ruta_bd_actual;
  st.ruta_respaldo_bd_actual = carpeta_respaldo + "/" + st.empresa + "_MANTENIMIENTO.fbk";
  st.ruta_dir_respaldo = datos + "/Respaldos";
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
                             std::strerror(errno));
  }
  if (info.st_size > 2000000000LL) log(mensaje_size(), 1, true);
}

void renombrar_bd_original() {
  RunState& st = estado();
  if (es_archivo_regular(st.ruta_archivar_bd_actual)) {
    // Never delete the only complete copy of an interrupted cycle.
    auto previa = leer_bitacora(ruta_bitacora());
    if (previa && previa->etapa == EtapaCiclo::movida) {
      throw std::runtime_error("No se borró el archivo " + st.ruta_archivar_bd_actual + ": la bitácora " +
                               ruta_bitacora() +
                               " indica que es la única copia completa de la base de datos.");
    }
    if (::unlink(st.ruta_archivar_bd_actual.c_str()) != 0) {
      throw std::runtime_error("No fue posible borrar el archivo " + st.ruta_archivar_bd_actual + ": " +
                               std::strerror(errno));
    }
    sincronizar_carpeta(carpeta_de(st.ruta_archivar_bd_actual));
  }
  log(mensaje_respaldando_BD_original(st.ruta_bd_actual, st.ruta_archivar_bd_actual), 1, false);
  escribir_bitacora(ruta_bitacora(), bitacora_actual(EtapaCiclo::movida));
  renombrar(st.ruta_bd_actual, st.ruta_archivar_bd_actual);
  log(mensaje_respaldp_BD_original_ok(), 0, true);
  st.nombre_bd_shutdown = st.empresa + POSTFIJO_ANT_TEMP;
  st.restaurar_bd_renombrada = true;
}

void restaurar_bd_renombrada_proc() {
  RunState& st = estado();
  if (st.restaurar_bd_renombrada) {
    exigir_servidor_libre({st.ruta_bd_actual},
                          "restituir la base de datos original " + st.ruta_archivar_bd_actual);
    renombrar(st.ruta_archivar_bd_actual, st.ruta_bd_actual);
  }
  st.nombre_bd_shutdown = st.empresa;
}

}  // namespace sanabase
