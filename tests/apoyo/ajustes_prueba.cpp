/*
 * Gives a test its own settings file while an object lives, by pointing a process-wide environment
 * variable at it and reloading the settings.
 */
#include "ajustes_prueba.h"

#include <cstdlib>

#include "test_util.h"
#include "util/ajustes_servicio.h"

namespace sanabase::test {

namespace {
void limpiar_entorno() {
  for (const std::string& clave : claves_de_ajustes()) ::unsetenv(("SANABASE_" + clave).c_str());
  ::unsetenv("SANABASE_SETTINGS");
}
}  // namespace

AjustesPrueba::AjustesPrueba(const std::string& carpeta,
                             const std::vector<std::pair<std::string, std::string>>& valores) {
  limpiar_entorno();
  std::string contenido;
  for (const auto& [clave, valor] : valores) contenido += clave + "=" + valor + "\n";
  const std::string ruta = carpeta + "/sanabase.conf";
  escribir_archivo(ruta, contenido);
  ::setenv("SANABASE_SETTINGS", ruta.c_str(), 1);
  // Reloads only once the file is written and the variable names it.
  recargar_service_settings();
}

AjustesPrueba::~AjustesPrueba() {
  // Unsets the variables before reloading, so the reload no longer finds this test's path there;
  // earlier values are not restored.
  limpiar_entorno();
  recargar_service_settings();
}

}  // namespace sanabase::test
