#include "noche/corrida_nocturna.h"

#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ciclo/ciclo.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "empresa/lista_empresas.h"
#include "empresa/rutas_actuales.h"
#include "noche/en_paralelo.h"
#include "noche/ventana.h"
#include "respaldos/historial.h"
#include "util/ajustes_servicio.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// A company that the deadline leaves out: its block, its history record and its metrics say so;
// its database is not touched.
void dejar_para_otra_noche(const std::string& empresa, const FueraDeVentana& fuera) {
  RunState& st = estado();
  st.empresa = empresa;
  crear_carpetas_varias(calcular_rutas());
  log(mensaje_inicio(), 0, true);
  log(fuera.texto, 1, true);
  log("", 0, true);
  metricas_empezar_empresa(empresa);
  metricas_no_iniciada();
  anotar_no_iniciado(fuera.tamano, fuera.estimado, fuera.limite);
}

// The company's turn: left out when its cycle would end after the deadline, maintained otherwise
// (the block says so when the deadline left it out too many nights to leave it out again).
Desenlace turno_de_empresa(const std::string& nombre, const std::set<std::string>& ajenas,
                           const PlanVentana& plan) {
  const std::string empresa = recortar(nombre, BLANCOS_ASCII);
  if (const std::optional<FueraDeVentana> fuera = plan.fuera_de_ventana(empresa)) {
    dejar_para_otra_noche(empresa, *fuera);
    return Desenlace::no_iniciado;
  }
  return mantener_empresa(nombre, ajenas, plan.estimado(empresa), plan.iniciada_a_pesar_del_limite(empresa))
             ? Desenlace::correcto
             : Desenlace::con_errores;
}

}  // namespace

void optimizar_empresas() {
  RunState& st = estado();
  const std::time_t inicio = std::time(nullptr);
  const std::string& seleccion = valor_requerido(st.empresas_seleccionadas, "EMPRESAS_SELECCIONADAS");
  // A setting the cycle uses once a backup is made is checked before any database leaves service.
  service_settings();
  st.es_config = seleccion == "Config";
  const EmpresasDeLaCorrida empresas = empresas_de_la_corrida(seleccion, st.es_config);
  const std::vector<std::string>& lista = empresas.lista;
  const std::set<std::string>& ajenas = empresas.ajenas;
  const int a_la_vez = service_settings().parallel_companies;
  const std::optional<int> limite = service_settings().maintenance_deadline;
  // START_ORDER=list: side by side in list order, as one at a time.
  const PlanVentana plan(lista, st.es_config, valor_requerido(st.ruta_dir_datos, "RUTA_CONEX"),
                         service_settings().start_in_list_order ? 1 : a_la_vez, limite, inicio);
  const CuentaCiclos cuenta = mantener_en_paralelo(
      lista, a_la_vez,
      [&ajenas, &plan](const std::string& nombre) { return turno_de_empresa(nombre, ajenas, plan); },
      plan.orden());
  if (limite) metricas().no_iniciadas = cuenta.no_iniciadas;
  // After the cycles, which make the backup folder on a first night.
  for (const std::string& empresa : empresas.no_registradas) anotar_no_registrada(empresa);
  log(mensaje_empresas_ok(cuenta.correctas), 0, true);
  if (cuenta.con_errores > 0) log(mensaje_empresas_err(cuenta.con_errores), 0, true);
  if (cuenta.no_iniciadas > 0) log(mensaje_empresas_no_iniciadas(cuenta.no_iniciadas), 0, true);
}

}  // namespace sanabase
