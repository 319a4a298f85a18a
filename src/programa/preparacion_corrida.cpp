#include "programa/preparacion_corrida.h"

#include "ciclo/herramientas.h"
#include "ejecucion/estado.h"
#include "ejecucion/herramientas_huerfanas.h"
#include "ejecucion/logs_antiguos.h"
#include "ejecucion/registro.h"
#include "firebird/credenciales.h"
#include "firebird/perfiles.h"
#include "programa/config.h"

namespace sanabase {

CorridaPreparada::CorridaPreparada(ClasePreparacion clase)
    : datos_(valor_requerido(estado().ruta_dir_datos, "RUTA_CONEX")) {
  RunState& st = estado();
  // Before anything reads or writes in the data folder; held until the command ends.
  if (clase.bloquear_al_empezar) bloquear();
  if (clase.nocturna) {
    // The history is parsed once for the run rather than several times a company; no other run
    // writes it while the lock is held. Gone with the lock: the metrics at the end read the file.
    historial_.emplace();
    // First, so that a run that ends early (a server down for days) still keeps the folder small.
    borrar_logs_antiguos_de_la_corrida();
  }
  st.ruta_bd_config = ruta_bd_config_de(datos_);
  cargar_creds_sysdba();
  if (clase.nocturna) {
    if (const std::optional<std::string> aviso = aviso_credenciales_legibles())
      log("Advertencia: " + *aviso, 0, true);
    detener_herramientas_muertas();
  }
  checar_gbak();
  registrar_servidor_firebird();
  registrar_bd_config();
}

void CorridaPreparada::bloquear() {
  if (!bloqueo_) bloqueo_.emplace(datos_);
}

void CorridaPreparada::detener_herramientas_muertas() const {
  detener_herramientas_de_una_corrida_muerta(datos_);
}

}  // namespace sanabase
