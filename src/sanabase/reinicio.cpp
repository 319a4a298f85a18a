/*
 * Clears what a run leaves in process-wide storage, so that a further run in the same process
 * starts from the defaults and loads its settings again.
 */
#include "sanabase/reinicio.h"

#include "common/ajustes_servicio.h"
#include "common/senales.h"
#include "dbserver/herramientas.h"
#include "dbserver/perfiles.h"
#include "ejecucion/estado.h"
#include "ejecucion/metricas.h"
#include "sanabase/ciclo.h"

namespace sanabase {

void reiniciar_proceso() {
  reiniciar_estado();
  olvidar_senal_recibida();
  recargar_service_settings();
  limites_herramientas() = LimitesHerramientas{};
  espera_servidor_libre() = ESPERA_SERVIDOR_LIBRE;
  olvidar_perfiles();
  metricas() = MetricasCorrida{};
}

}  // namespace sanabase
