/*
 * Resets process-wide state in place, through each owner's reset function or by assigning defaults
 * to what its accessor returns.
 */
#include "programa/reinicio.h"

#include "ciclo/espera_servidor.h"
#include "ciclo/herramientas.h"
#include "ejecucion/estado.h"
#include "ejecucion/metricas.h"
#include "firebird/consulta_limitada.h"
#include "firebird/perfiles.h"
#include "util/ajustes_servicio.h"
#include "util/proceso.h"
#include "util/senales.h"

namespace sanabase {

void reiniciar_proceso() {
  reiniciar_estado();
  olvidar_senal_recibida();
  recargar_service_settings();
  // Assigning a fresh value replaces the whole struct, so a limit added to it later is reset here
  // too.
  limites_herramientas() = LimitesHerramientas{};
  espera_servidor_libre() = ESPERA_SERVIDOR_LIBRE;
  limite_respuesta_servidor() = LIMITE_RESPUESTA_SERVIDOR;
  gracia_terminacion() = GRACIA_TERMINACION;
  olvidar_perfiles();
  metricas() = MetricasCorrida{};
}

}  // namespace sanabase
