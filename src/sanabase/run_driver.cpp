#include "sanabase/run_driver.h"

#include <exception>
#include <utility>

#include "dbserver/credenciales.h"
#include "dbserver/herramientas.h"
#include "dbserver/perfiles.h"
#include "sanabase/ciclo.h"
#include "sanabase/config.h"
#include "sanabase/envio_correo.h"
#include "sanabase/errores.h"
#include "sanabase/run_log.h"
#include "sanabase/run_state.h"
#include "sanabase/senales.h"

namespace sanabase {

namespace {

// The general failure report: an empty line, then the failure's text at indent 1. Each line is
// tried on its own: log writes standard output before the file, so a log file that cannot take
// the empty line must not keep the failure's text from the administrator.
void reportar_fallo(const std::string& texto) {
  for (const auto& [linea, indent] : {std::pair<std::string, int>{"", 0}, {texto, 1}}) {
    try {
      log(linea, indent, true);
    } catch (const std::exception&) {
      // Already on standard output; the log file is what failed, and nothing more can be done here.
    }
  }
}

void correr() {
  RunState& st = estado();
  st.desconexion_exitosa = false;
  st.ruta_bd_config = valor_requerido(st.ruta_dir_datos, "RUTA_CONEX") + "/System/Config.fdb";
  cargar_creds_sysdba();
  checar_gbak();
  registrar_servidor_firebird();
  registrar_bd_config();
  checar_interrupcion();
  optimizar_empresas();
  checar_interrupcion();
  send_log_email();
}

}  // namespace

int optimizar(const std::vector<std::string>& argumentos) {
  reiniciar_estado();
  instalar_manejadores_senales();
  try {
    leer_params(argumentos);
    leer_archivo_config();
    correr();
  } catch (const SalidaPrograma& salida) {
    return salida.status();
  } catch (const std::exception& e) {
    reportar_fallo(e.what());
    return SALIDA_FALLO;
  }
  return SALIDA_OK;
}

}  // namespace sanabase
