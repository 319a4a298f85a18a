// How long a company's cycle is expected to take, from the maintenance history: what decides
// whether it still fits before MAINTENANCE_DEADLINE, and which cycles start first side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "respaldos/historial.h"

namespace sanabase {

// The company's own successful cycles that count, newest first.
inline constexpr std::size_t CICLOS_PROPIOS = 5;
// Other companies' successful cycles that give the rate when the company has none of its own.
inline constexpr std::size_t CICLOS_PARA_RITMO = 10;
// With no history at all: a slow server's rate, and a floor, so that an unknown cycle is not
// taken for a short one.
inline constexpr double RITMO_POR_OMISION = 4.0 * 1024 * 1024;  // bytes per second
inline constexpr double SEGUNDOS_POR_OMISION = 60;

enum class OrigenEstimacion { propia, ritmo, por_omision };

struct Estimacion {
  double segundos = 0;
  OrigenEstimacion origen = OrigenEstimacion::por_omision;
};

// The seconds a recorded cycle took: its whole wall time (`duracion`), what the company is out of
// service and the deadline must allow for, less its online steps, where the cycle waits for
// sessions that hold the database (minutes, against a fraction of a second otherwise); in an older
// record without it, its other steps added up (they keep fractions of a second, but leave out the
// work between the tools), else its end less its start; nullopt when the record says none of these.
std::optional<double> duracion_registrada(const RegistroHistorial& r);

// The expected cycle of `empresa` (`config`: the configuration database) whose file has `tamano`
// bytes now (nullopt: unknown):
// - its own last CICLOS_PROPIOS successful cycles: the median of their durations, each scaled by
//   the size now against its size then;
// - else the size at the rate (bytes per second, all sizes over all durations) of the last
//   CICLOS_PARA_RITMO successful cycles of other companies, a run's earlier cycles among them;
// - else the size at RITMO_POR_OMISION, never under SEGUNDOS_POR_OMISION.
// `historial` is oldest first, as read.
Estimacion estimar_ciclo(const std::vector<RegistroHistorial>& historial, const std::string& empresa,
                         bool config, std::optional<std::uintmax_t> tamano);

}  // namespace sanabase
