#include "empresa/rutas_actuales.h"

#include "ejecucion/estado.h"
#include "empresa/nombres_ocultos.h"
#include "util/archivos.h"

namespace sanabase {

RutasEmpresa fijar_rutas() {
  RunState& st = estado();
  const RutasEmpresa r = rutas_empresa(valor_requerido(st.ruta_dir_datos, "RUTA_CONEX"), st.empresa,
                                       st.es_config, identidad_ciclo());
  st.ruta_dir_respaldo = r.carpeta_respaldos;
  st.ruta_bd_actual = r.bd;
  st.ruta_archivar_bd_actual = r.archivada;
  st.ruta_restaurar = r.restaurada;
  st.ruta_respaldo_bd_actual = r.respaldo;
  return r;
}

std::string ruta_dir_respaldos(const std::string& ruta_dir_datos) {
  return rutas_empresa(ruta_dir_datos, "", false).carpeta_respaldos;
}

RutasEmpresa calcular_rutas() {
  const RutasEmpresa r = fijar_rutas();
  const RunState& st = estado();
  if (st.es_config && !existe(r.carpeta_respaldo))
    crear_carpetas_como(r.carpeta_respaldo, *st.ruta_dir_datos);
  return r;
}

void crear_carpetas_varias(const RutasEmpresa& rutas) {
  const RunState& st = estado();
  if (!st.ruta_dir_log_file.empty() && !es_carpeta(st.ruta_dir_log_file))
    crear_carpetas(st.ruta_dir_log_file);
  if (!es_carpeta(rutas.carpeta_respaldos)) {
    crear_carpetas_como(rutas.carpeta_respaldos, valor_requerido(st.ruta_dir_datos, "RUTA_CONEX"));
  }
}

}  // namespace sanabase
