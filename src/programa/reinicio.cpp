/*
 * Restores process-wide state store by store, calling the owner's reset function or assigning a
 * fresh value through the reference that its accessor returns.
 */
#include "programa/reinicio.h"

#include "ejecucion/estado.h"
#include "ejecucion/metricas.h"
#include "firebird/perfiles.h"
#include "mantenimiento/ciclo.h"
#include "mantenimiento/herramientas.h"
#include "util/ajustes_servicio.h"
#include "util/senales.h"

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
