#include "programa/restaurar.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>

#include "ciclo/restauracion_empresa.h"
#include "correo/envio_correo.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/textos_heredados.h"
#include "firebird/consultas.h"
#include "programa/codigos_salida.h"
#include "programa/config.h"
#include "programa/linea_de_ordenes.h"
#include "programa/preparacion_corrida.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/texto.h"

namespace sanabase {

namespace {

constexpr const char* USO_RESTAURAR =
    "uso: sanabase --restore [--log <ruta para archivo log>] [--yes] <archivo de configuracion> <empresa> "
    "[<respaldo>]";

// "s" goes on, anything else does nothing.
bool confirmado(const std::string& pregunta) {
  std::fwrite(pregunta.data(), 1, pregunta.size(), stdout);
  std::fflush(stdout);
  char linea[64];
  if (std::fgets(linea, sizeof linea, stdin) == nullptr) return false;
  const std::string respuesta = recortar(linea, BLANCOS_ASCII);
  return respuesta == "s" || respuesta == "S";
}

}  // namespace

int restaurar_desde_linea(const std::vector<std::string>& argumentos) {
  RunState& st = estado();
  std::size_t i = 0;
  std::string carpeta_log;
  bool con_log = false, si = false;
  const auto uso = [] {
    imprimir(USO_RESTAURAR);
    throw SalidaPrograma(SALIDA_USO);
  };
  // Options first, each once; the positional arguments are then always configuration, company and
  // backup.
  while (i < argumentos.size() && argumentos[i].rfind("--", 0) == 0) {
    if (argumentos[i] == OPCION_LOG && !con_log && i + 1 < argumentos.size()) {
      con_log = true;
      carpeta_log = argumentos[i + 1];
      i += 2;
    } else if (argumentos[i] == OPCION_SI && !si) {
      si = true;
      ++i;
    } else {
      uso();
    }
  }
  const std::size_t resto = argumentos.size() - i;
  if (resto < 2 || resto > 3) uso();
  // An option after them (--yes at the end, say) is a mistake, not a backup of that name.
  for (std::size_t j = i; j < argumentos.size(); ++j) {
    if (argumentos[j].rfind("--", 0) == 0) uso();
  }
  // Nobody to ask: a restore replaces the database in service, so one from a script or a timer must
  // say so with --yes, before anything is read or taken.
  const bool preguntar = !si;
  if (preguntar && ::isatty(STDIN_FILENO) == 0) {
    imprimir("No se restauró " + recortar(argumentos[i + 1], BLANCOS_ASCII) +
             ": la entrada estándar no es una terminal donde confirmar; para restaurar sin preguntar, "
             "agregue --yes. No se cambió nada.");
    return SALIDA_FALLO;
  }
  st.ruta_config = argumentos[i];
  const std::string empresa = argumentos[i + 1];
  const std::string pedido = resto == 3 ? argumentos[i + 2] : "";
  st.ruta_log_file.clear();
  st.ruta_dir_log_file = carpeta_log;
  if (!carpeta_log.empty() && !es_carpeta(carpeta_log)) {
    imprimir("La ruta para archivar logs está incorrecta, se continuará sin registrar el log.");
    st.ruta_dir_log_file.clear();
  }
  leer_archivo_config();
  if (!st.ruta_dir_log_file.empty()) {
    st.ruta_log_file = st.ruta_dir_log_file + "/restaurar_" + marca_de_tiempo(std::time(nullptr)) + ".log";
  }
  st.es_config = valor_requerido(st.empresas_seleccionadas, "EMPRESAS_SELECCIONADAS") == "Config";
  // A nightly run and a restore never work on one data folder at once. An administrator is asked
  // before the folder is taken, so a question left open keeps no nightly run out.
  CorridaPreparada preparada({.nocturna = false, .bloquear_al_empezar = !preguntar});
  service_settings();
  const std::string nombre = recortar(empresa, BLANCOS_ASCII);
  // The company the run would maintain: the configuration database with TIPO_DB=CM, else one that
  // table EMPRESAS knows.
  const bool conocida = st.es_config ? nombre == "Config"
                                     : nombre != "Config" && empresas_registradas({nombre}).count(nombre) > 0;
  if (!conocida) {
    throw std::runtime_error(std::string(PREFIJO_ERROR) + "No se restauró " + nombre + ": " +
                             (st.es_config ? "con TIPO_DB=CM la configuración solo restaura Config."
                                           : "la tabla EMPRESAS de la base de datos de configuración " +
                                                 st.ruta_bd_config + " no la conoce.") +
                             " No se cambió nada.");
  }
  const RutasEmpresa rutas = preparar_restauracion(nombre);
  RespaldoElegido respaldo = elegir_respaldo(rutas, pedido);
  const std::string reemplazada = ruta_antes_de_restaurar(rutas, std::time(nullptr));
  if (preguntar) {
    if (!confirmado("¿Restaurar " + st.empresa + " desde " + respaldo.ruta + ", escrito el " +
                    fecha_legible(static_cast<std::time_t>(respaldo.registro.respaldo.escrito)) +
                    "? La base de datos en servicio se guardará como " + reemplazada +
                    ", y las filas confirmadas después del respaldo solo quedarán en ese archivo [s/N] ")) {
      imprimir("No se restauró " + st.empresa + ": no se confirmó. No se cambió nada.");
      return SALIDA_FALLO;
    }
    preparada.bloquear();
    // The file, or the backup under its name, may have changed while the question waited.
    respaldo = elegir_de_nuevo(rutas, respaldo);
  }
  preparada.detener_herramientas_muertas();
  const bool exito = restaurar_empresa(rutas, respaldo, reemplazada);
  send_log_email();
  return exito ? SALIDA_OK : SALIDA_FALLO;
}

}  // namespace sanabase
