// The companies a run maintains, from its selection, and the companies whose names its cycles'
// own files bear.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace sanabase {

struct EmpresasDeLaCorrida {
  // The selected names that table EMPRESAS knows, unchanged and in their order; "Config" alone for
  // the configuration database.
  std::vector<std::string> lista;
  // Those of the kept names' nombres_propios that EMPRESAS knows as companies.
  std::set<std::string> ajenas;
  // The selected names, trimmed, that EMPRESAS does not know: the run skips them by design.
  std::vector<std::string> no_registradas;
};

// Both questions go to the configuration database over one connection, which is closed before the
// first cycle starts; the configuration database's own maintenance (`es_config`) asks neither.
// The filter logs the names it drops.
EmpresasDeLaCorrida empresas_de_la_corrida(const std::string& seleccion, bool es_config);

}  // namespace sanabase
