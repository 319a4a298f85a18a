#include "ejecucion/herramientas_huerfanas.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "ejecucion/registro.h"
#include "util/archivos.h"
#include "util/hijos_anotados.h"
#include "util/proceso.h"

namespace sanabase {

namespace {

// What the server does with a request a stopped tool had already sent (a shutdown, say) is done a
// few milliseconds later; the cycle reads the database's state only after this.
constexpr auto PAUSA_TRAS_DETENER = std::chrono::seconds(2);

}  // namespace

std::string ruta_herramientas_en_curso(const std::string& ruta_dir_datos) {
  return "/run/sanabase/herramientas_" + nombre_de_ruta(ruta_dir_datos);
}

void detener_herramientas_de_una_corrida_muerta(const std::string& ruta_dir_datos) {
  const std::string ruta = ruta_herramientas_en_curso(ruta_dir_datos);
  const auto detenidos = detener_hijos_anotados(ruta, gracia_terminacion());
  for (const HijoDetenido& h : detenidos) {
    log("Se detuvo el proceso " + std::to_string(h.pid) + " (" + h.nombre +
            "), una herramienta que una ejecución interrumpida dejó en curso.",
        0, true);
  }
  if (!detenidos.empty()) std::this_thread::sleep_for(PAUSA_TRAS_DETENER);
  try {
    anotar_hijos_en(ruta);
  } catch (const std::exception& e) {
    log(std::string("Advertencia: no se anotarán las herramientas en curso, y una ejecución interrumpida "
                    "podría dejarlas sin detener: ") +
            e.what(),
        0, true);
  }
}

}  // namespace sanabase
