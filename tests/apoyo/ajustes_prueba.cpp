#include "ajustes_prueba.h"

#include <cstdlib>

#include "test_util.h"
#include "util/ajustes_servicio.h"

namespace sanabase::test {

namespace {
const char* const CLAVES[] = {"BLOWFISH_KEY",  "ZTS_CLIENT_ID",    "ZTS_CLIENT_SECRET", "CLIENT_ID",
                              "CA_FILE",       "GOOGLE_OAUTH_URL", "GMAIL_API_URL",     "MICROSOFT_LOGIN_URL",
                              "GRAPH_API_URL", "MAIL_TIMEOUT",     "LOGS_KEPT_DAYS"};

void limpiar_entorno() {
  for (const char* clave : CLAVES) ::unsetenv((std::string("SANABASE_") + clave).c_str());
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
  recargar_service_settings();
}

AjustesPrueba::~AjustesPrueba() {
  limpiar_entorno();
  recargar_service_settings();
}

}  // namespace sanabase::test
