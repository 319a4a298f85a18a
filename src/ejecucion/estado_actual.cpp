/*
 * Resolves the run state anew on each call, so a reference taken inside a cycle lasts only as long
 * as its context.
 */
#include "ejecucion/estado_actual.h"

#include "ejecucion/contexto_ciclo.h"

namespace sanabase {

namespace {
RunState g_estado;
}  // namespace

RunState& estado() {
  ContextoCiclo* c = contexto_ciclo();
  return c != nullptr ? c->estado : g_estado;
}

void vaciar_estado_del_proceso() {
  g_estado = RunState{};
}

}  // namespace sanabase
