#include "empresa/rutas_empresa.h"

#include "empresa/nombres_ocultos.h"
#include "util/archivos.h"

namespace sanabase {

RutasEmpresa rutas_empresa(const std::string& datos, const std::string& empresa, bool config,
                           const std::string& identidad, const std::string& carpeta_copias) {
  // The configuration database and its backups live one folder down, in System.
  const std::string system = config ? "/System" : "";
  RutasEmpresa r;
  r.carpeta_bd = datos + system;
  r.bd = ruta_bd_en(r.carpeta_bd, empresa);
  r.archivada = ruta_bd_en(r.carpeta_bd, empresa + POSTFIJO_ANT_TEMP);
  // Names no earlier night used, so that none can be a database a session still holds open.
  if (!identidad.empty()) {
    r.apartada = ruta_oculta(r.carpeta_bd, empresa, POSTFIJO_ANT_TEMP, identidad);
    r.restaurada = ruta_oculta(r.carpeta_bd, empresa, POSTFIJO_RESTAURADA, identidad);
  }
  r.restaurada_fija = ruta_bd_en(r.carpeta_bd, empresa + POSTFIJO_RESTAURADA);
  r.carpeta_respaldos = datos + "/Respaldos";
  r.carpeta_respaldo = r.carpeta_respaldos + system;
  const std::string nombre_respaldo = empresa + "_MANTENIMIENTO.fbk";
  r.respaldo = r.carpeta_respaldo + "/" + nombre_respaldo;
  r.respaldo_temporal = ruta_temporal_de(r.respaldo);
  r.diario = ruta_diario_junto_a(r.respaldo, empresa);
  r.diario_danado = ruta_diario_danado_de(r.diario);
  r.historial = ruta_historial_en(r.carpeta_respaldos);
  r.verificacion = ruta_verificacion_en(r.carpeta_respaldos);
  if (!carpeta_copias.empty()) {
    r.carpeta_copia = carpeta_copias + "/" + nombre_de_ruta(datos) + system;
    r.copia = r.carpeta_copia + "/" + nombre_respaldo;
    r.copia_heredada = carpeta_copias + system + "/" + nombre_respaldo;
  }
  return r;
}

std::string ruta_bd_en(const std::string& carpeta_bd, const std::string& empresa) {
  return carpeta_bd + "/" + empresa + ".fdb";
}

std::string ruta_antes_de_restaurar_en(const std::string& carpeta_bd, const std::string& empresa,
                                       const std::string& marca) {
  return ruta_bd_en(carpeta_bd, empresa + POSTFIJO_ANTES_DE_RESTAURAR + marca);
}

std::string ruta_temporal_de(const std::string& respaldo) {
  return respaldo + ".tmp";
}

std::string ruta_diario_junto_a(const std::string& respaldo, const std::string& empresa) {
  return carpeta_de(respaldo) + "/" + empresa + "_MANTENIMIENTO_EN_CURSO.txt";
}

std::string ruta_diario_danado_de(const std::string& diario) {
  return diario + ".danada";
}

std::string ruta_historial_en(const std::string& carpeta_respaldos) {
  return carpeta_respaldos + "/" + NOMBRE_HISTORIAL;
}

std::string ruta_verificacion_en(const std::string& carpeta_respaldos) {
  return carpeta_respaldos + "/" + NOMBRE_VERIFICACION;
}

}  // namespace sanabase
