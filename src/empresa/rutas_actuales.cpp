#include "empresa/rutas_actuales.h"

#include "ejecucion/estado.h"
#include "empresa/nombres_ocultos.h"
#include "empresa/rutas_empresa.h"
#include "util/archivos.h"

namespace sanabase {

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

std::string ruta_respaldo_temporal() {
  return ruta_temporal_de(estado().ruta_respaldo_bd_actual);
}

}  // namespace sanabase
