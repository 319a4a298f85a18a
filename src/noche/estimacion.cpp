#include "noche/estimacion.h"

#include <algorithm>

namespace sanabase {

namespace {

constexpr const char* CORRECTO = "correcto";

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 == 1 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// An online step ("en_linea", "en_linea_final"): its length is mostly a wait for sessions.
bool es_espera_de_sesiones(const std::string& paso) {
  return paso.rfind("en_linea", 0) == 0;
}

}  // namespace

std::optional<double> duracion_registrada(const RegistroHistorial& r) {
  double pasos = 0, esperas = 0;
  for (const auto& [paso, s] : r.pasos) (es_espera_de_sesiones(paso) ? esperas : pasos) += s;
  if (r.duracion && *r.duracion > 0) {
    // A session that held the online step for minutes says nothing of the next night's cycle.
    const double sin_esperas = *r.duracion - esperas;
    return sin_esperas > 0 ? sin_esperas : *r.duracion;
  }
  if (pasos > 0) return pasos;
  if (r.fin > r.inicio) return static_cast<double>(r.fin - r.inicio);
  return std::nullopt;
}

Estimacion estimar_ciclo(const std::vector<RegistroHistorial>& historial, const std::string& empresa,
                         bool config, std::optional<std::uintmax_t> tamano) {
  std::vector<double> propias;
  double bytes = 0, segundos = 0;
  std::size_t ajenas = 0;
  for (auto it = historial.rbegin(); it != historial.rend(); ++it) {
    const RegistroHistorial& r = *it;
    if (r.resultado != CORRECTO) continue;
    const std::optional<double> d = duracion_registrada(r);
    if (!d) continue;
    if (r.empresa == empresa && r.config == config) {
      if (propias.size() == CICLOS_PROPIOS) continue;
      // A database that grew since takes longer in proportion; one whose size is unknown as it was.
      const bool escalar = tamano && r.tamano_antes && *r.tamano_antes > 0;
      propias.push_back(escalar ? *d * static_cast<double>(*tamano) / static_cast<double>(*r.tamano_antes)
                                : *d);
    } else if (ajenas < CICLOS_PARA_RITMO && r.tamano_antes && *r.tamano_antes > 0) {
      bytes += static_cast<double>(*r.tamano_antes);
      segundos += *d;
      ++ajenas;
    }
  }
  if (!propias.empty()) return {mediana(std::move(propias)), OrigenEstimacion::propia};
  if (tamano && ajenas > 0) return {static_cast<double>(*tamano) * segundos / bytes, OrigenEstimacion::ritmo};
  const double por_ritmo = tamano ? static_cast<double>(*tamano) / RITMO_POR_OMISION : 0;
  return {std::max(SEGUNDOS_POR_OMISION, por_ritmo), OrigenEstimacion::por_omision};
}

}  // namespace sanabase
