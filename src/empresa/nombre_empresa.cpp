#include "empresa/nombre_empresa.h"

#include "ejecucion/mensajes.h"
#include "empresa/rutas_empresa.h"

namespace sanabase {

std::optional<std::string> problema_de_nombre(const std::string& empresa) {
  bool control = false;
  for (unsigned char c : empresa) control = control || c < 0x20 || c == 0x7f;
  // A leading dot is how the cycle hides its own files.
  if (empresa.empty() || empresa[0] == '.' || empresa.find('/') != std::string::npos || control) {
    return std::string(PREFIJO_ERROR) + "El nombre de empresa \"" + nombre_visible(empresa) +
           "\" no sirve como nombre de archivo de base de datos; no se procesó.";
  }
  for (const char* sufijo : {POSTFIJO_ANT_TEMP, POSTFIJO_RESTAURADA}) {
    const std::string fin(sufijo);
    if (empresa.size() >= fin.size() && empresa.compare(empresa.size() - fin.size(), fin.size(), fin) == 0) {
      return std::string(PREFIJO_ERROR) + "El nombre de empresa \"" + empresa + "\" termina en " + fin +
             ", como los archivos que sanabase usa durante el mantenimiento de otra empresa, y el de esa "
             "empresa podría borrar o mover su base de datos; no se procesó. Cambie el nombre de la "
             "empresa.";
    }
  }
  return std::nullopt;
}

std::string nombre_visible(const std::string& empresa) {
  std::string visible;
  for (unsigned char c : empresa) visible += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
  return visible;
}

std::vector<std::string> nombres_propios(const std::string& empresa) {
  return {empresa + POSTFIJO_ANT_TEMP, empresa + POSTFIJO_RESTAURADA};
}

std::optional<std::string> choque_con_otra_empresa(const std::string& empresa, const std::string& carpeta_bd,
                                                   const std::set<std::string>& ajenas) {
  for (const std::string& otra : nombres_propios(empresa)) {
    if (ajenas.count(otra) == 0) continue;
    const std::string ruta = ruta_bd_en(carpeta_bd, otra);
    return std::string(PREFIJO_ERROR) + "El archivo " + ruta + " es la base de datos de la empresa " + otra +
           ", y el mantenimiento de " + empresa +
           " lo usaría como archivo propio; no se procesó y no se movió ni se borró ningún archivo. Cambie "
           "el nombre de una de las dos empresas.";
  }
  return std::nullopt;
}

}  // namespace sanabase
