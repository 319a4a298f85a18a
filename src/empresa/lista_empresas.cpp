#include "empresa/lista_empresas.h"

#include "empresa/nombre_empresa.h"
#include "firebird/consultas.h"
#include "util/texto.h"

namespace sanabase {

EmpresasDeLaCorrida empresas_de_la_corrida(const std::string& seleccion, bool es_config) {
  EmpresasDeLaCorrida empresas;
  if (es_config) {
    empresas.lista = {"Config"};
    return empresas;
  }
  // Every login costs the server an authentication round; one serves the whole list. The
  // connection is not kept for the night: it would be one more attachment to the configuration
  // database while the companies are maintained.
  en_bd_config([&](Cursor& cursor) {
    std::vector<std::string> ignoradas;
    empresas.lista = limpiar_lista_empresas(cursor, partir(seleccion, ','), &ignoradas);
    for (const std::string& nombre : ignoradas) {
      const std::string empresa = recortar(nombre, BLANCOS_ASCII);
      if (!empresa.empty()) empresas.no_registradas.push_back(empresa);
    }
    std::vector<std::string> propios;
    for (const std::string& nombre : empresas.lista) {
      for (const std::string& n : nombres_propios(recortar(nombre, BLANCOS_ASCII))) propios.push_back(n);
    }
    empresas.ajenas = empresas_registradas(cursor, propios);
  });
  return empresas;
}

}  // namespace sanabase
