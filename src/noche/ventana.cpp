/*
 * Works out how one night's run is spread before its deadline: it turns the deadline into an
 * absolute time, orders the companies and decides, as each is about to start, whether it still
 * fits. The constructor reads the history once and fixes sizes, nights left out and start order.
 * The later questions read those stored values but load the history again, so the estimate can
 * move while the size and the nights do not. `fuera_de_ventana` and `iniciada_a_pesar_del_limite`
 * share one calculation, `pasaria_del_limite`, and split its result by whether the company must be
 * forced to start.
 */
#include "noche/ventana.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <numeric>

#include "empresa/nombre_empresa.h"
#include "empresa/rutas_empresa.h"
#include "respaldos/historial.h"
#include "respaldos/respaldos_guardados.h"
#include "util/ajustes_servicio.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// Gives nullopt for a missing file, a failed stat or anything but a regular file; the estimate
// then does without a size.
std::optional<std::uintmax_t> tamano_de(const std::string& ruta) {
  struct stat info;
  if (::stat(ruta.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uintmax_t>(info.st_size);
}

std::string hora_local(std::time_t t) {
  return hora_con_formato(t, "%H:%M");
}

}  // namespace

std::time_t limite_de_ventana(std::time_t inicio, int minutos) {
  std::tm dia{};
  ::localtime_r(&inicio, &dia);
  // Asked of mktime day by day, so that a change of summer time gives that day's local time.
  for (int dias = 0;; ++dias) {
    // A fresh copy each turn, because mktime rewrites its argument; it also turns a day past the
    // end of the month into the next month's.
    std::tm t = dia;
    t.tm_mday += dias;
    t.tm_hour = minutos / 60;
    t.tm_min = minutos % 60;
    t.tm_sec = 0;
    // Lets mktime decide whether summer time applies on that day, instead of carrying over the
    // start's.
    t.tm_isdst = -1;
    const std::time_t limite = std::mktime(&t);
    // Strictly later: a run that starts at 06:00:00 with 360 minutes gets the next day's 06:00,
    // not a window of zero length.
    if (limite > inicio) return limite;
  }
}

std::vector<std::size_t> orden_de_inicio(const std::vector<double>& estimados,
                                         const std::vector<int>& noches_fuera, int a_la_vez) {
  std::vector<std::size_t> orden(estimados.size());
  std::iota(orden.begin(), orden.end(), 0);
  // Capped, so that five nights out and two count alike and the estimate or list order decides
  // between them.
  const auto grupo = [&](std::size_t i) { return std::min(noches_fuera[i], NOCHES_PARA_FORZAR); };
  // With estimates {100, 300, 200} and nights {0, 0, 1}, two at a time gives {2, 1, 0} and one at
  // a time {2, 0, 1}. The stable sort is what keeps list order on ties.
  std::stable_sort(orden.begin(), orden.end(), [&](std::size_t a, std::size_t b) {
    if (grupo(a) != grupo(b)) return grupo(a) > grupo(b);
    return a_la_vez > 1 && estimados[a] > estimados[b];
  });
  return orden;
}

int noches_sin_iniciar(const std::vector<RegistroHistorial>& historial, const std::string& empresa,
                       bool config) {
  int noches = 0;
  for (const RegistroHistorial& r : historial) {
    if (r.empresa != empresa || r.config != config) continue;
    // Any other result, even a failed cycle, breaks the streak: not started, correct, not started
    // counts 1. This relies on the history being oldest first.
    noches = r.resultado == RESULTADO_NO_INICIADO ? noches + 1 : 0;
  }
  return noches;
}

std::string texto_no_iniciado(const std::string& empresa, double estimado, std::time_t fin_estimado,
                              int minutos_limite) {
  return "No se inició el mantenimiento de " + empresa + ": se estima que duraría " +
         duracion_legible(static_cast<std::int64_t>(std::ceil(estimado))) + " y terminaría a las " +
         hora_local(fin_estimado) +
         ", después del límite MAINTENANCE_DEADLINE=" + texto_hora_del_dia(minutos_limite) +
         "; su base de datos sigue en servicio.";
}

std::string texto_iniciado_a_pesar_del_limite(const std::string& empresa, double estimado,
                                              std::time_t fin_estimado, int minutos_limite, int noches) {
  return "Se inicia el mantenimiento de " + empresa + " aunque se estima que duraría " +
         duracion_legible(static_cast<std::int64_t>(std::ceil(estimado))) + " y terminaría a las " +
         hora_local(fin_estimado) +
         ", después del límite MAINTENANCE_DEADLINE=" + texto_hora_del_dia(minutos_limite) +
         ": no se inició en las " + std::to_string(noches) +
         " noches anteriores por ese límite, y se inicia antes que las demás para que no siga sin "
         "mantenimiento.";
}

PlanVentana::PlanVentana(const std::vector<std::string>& lista, bool config, const std::string& datos,
                         int a_la_vez, std::optional<int> minutos_limite, std::time_t inicio)
    : config_(config),
      respaldos_(rutas_empresa(datos, "", config).carpeta_respaldos),
      minutos_limite_(minutos_limite) {
  if (minutos_limite) limite_ = limite_de_ventana(inicio, *minutos_limite);
  const std::vector<RegistroHistorial> historial = historial_o_nada(respaldos_);
  std::vector<double> estimados;
  std::vector<int> noches_fuera;
  for (const std::string& nombre : lista) {
    const std::string empresa = recortar(nombre, BLANCOS_ASCII);
    // A name repeated in the list shares one entry and is worked out once.
    auto [it, nueva] = empresas_.try_emplace(empresa);
    Empresa& e = it->second;
    if (nueva) {
      e.nombre_valido = config || !problema_de_nombre(empresa);
      // The name becomes part of the path, so a refused one is not looked up on disk; the
      // configuration database has a fixed name.
      if (e.nombre_valido) e.tamano = tamano_de(rutas_empresa(datos, config ? "Config" : empresa, config).bd);
      e.estimacion = estimar_ciclo(historial, empresa, config, e.tamano);
      // Only a deadline leaves companies out, so only then does one wait for its turn.
      if (limite_) e.noches_fuera = noches_sin_iniciar(historial, empresa, config);
    }
    // Pushed for repeated names too, since the order holds indices into `lista` and both vectors
    // must match it position by position.
    estimados.push_back(e.estimacion.segundos);
    noches_fuera.push_back(e.noches_fuera);
  }
  orden_ = orden_de_inicio(estimados, noches_fuera, a_la_vez);
}

std::optional<double> PlanVentana::estimado(const std::string& empresa) const {
  const auto it = empresas_.find(empresa);
  if (it == empresas_.end()) return std::nullopt;
  return it->second.estimacion.segundos;
}

std::optional<FueraDeVentana> PlanVentana::fuera_de_ventana(const std::string& empresa) const {
  const auto it = empresas_.find(empresa);
  if (it != empresas_.end() && it->second.noches_fuera >= NOCHES_PARA_FORZAR) return std::nullopt;
  return pasaria_del_limite(empresa);
}

std::optional<std::string> PlanVentana::iniciada_a_pesar_del_limite(const std::string& empresa) const {
  const auto it = empresas_.find(empresa);
  if (it == empresas_.end() || it->second.noches_fuera < NOCHES_PARA_FORZAR) return std::nullopt;
  const std::optional<FueraDeVentana> fuera = pasaria_del_limite(empresa);
  if (!fuera) return std::nullopt;
  // `minutos_limite_` has a value here: `fuera` exists only when there is a limit, which is set
  // from it.
  return texto_iniciado_a_pesar_del_limite(empresa, fuera->estimado, fuera->fin, *minutos_limite_,
                                           it->second.noches_fuera);
}

std::optional<FueraDeVentana> PlanVentana::pasaria_del_limite(const std::string& empresa) const {
  const auto it = empresas_.find(empresa);
  // A name the cycle refuses fails on its own, at once.
  if (!limite_ || it == empresas_.end() || !it->second.nombre_valido) return std::nullopt;
  const Empresa& e = it->second;
  // The size is the one the plan took at the start, whereas the history is read anew.
  const double estimado = estimar_ciclo(historial_o_nada(respaldos_), empresa, config_, e.tamano).segundos;
  const std::time_t ahora = std::time(nullptr);
  const auto fin = static_cast<std::time_t>(static_cast<double>(ahora) + std::ceil(estimado));
  // A cycle expected to end exactly at the limit still fits.
  if (fin <= *limite_) return std::nullopt;
  return FueraDeVentana{texto_no_iniciado(empresa, estimado, fin, *minutos_limite_), e.tamano, estimado,
                        *limite_, fin};
}

}  // namespace sanabase
