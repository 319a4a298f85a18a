// The night's window: MAINTENANCE_DEADLINE leaves out a company whose expected cycle would end
// after it, a company left out goes first the next night, and side by side the longest expected
// cycles start first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "mantenimiento/estimacion.h"

namespace sanabase {

// The end of the window of a run that starts at `inicio`, with the deadline `minutos` after local
// midnight: the first such local time after `inicio`. A run that starts at 03:30 with 06:00 gets
// that morning's 06:00; one that starts at 23:00, the next morning's.
std::time_t limite_de_ventana(std::time_t inicio, int minutos);

// The order in which the companies of a list start, as indices into it. Those left out by the
// deadline on their last night (`rezagadas`) first; within each group, one at a time, list order;
// with more at a time, the longest `estimados` first (ties in list order), so that no long cycle
// is left to run alone at the end.
std::vector<std::size_t> orden_de_inicio(const std::vector<double>& estimados,
                                         const std::vector<bool>& rezagadas, int a_la_vez);

// The log line of a company left out: its expected length, when it would end, and the deadline.
std::string texto_no_iniciado(const std::string& empresa, double estimado, std::time_t fin_estimado,
                              int minutos_limite);

// A company left out by the deadline, as its block and its history record say it.
struct FueraDeVentana {
  std::string texto;
  std::optional<std::uintmax_t> tamano;
  double estimado = 0;
  std::time_t limite = 0;
};

// The plan of one run: each company's size and expected cycle, read once before any starts, the
// start order, and the deadline. Only read while cycles run.
class PlanVentana {
 public:
  // `lista` as the run has it (names untrimmed); `datos`, the data folder.
  PlanVentana(const std::vector<std::string>& lista, bool config, const std::string& datos, int a_la_vez,
              std::optional<int> minutos_limite, std::time_t inicio);

  const std::vector<std::size_t>& orden() const { return orden_; }
  // The expected length of the company's cycle (a trimmed name of the list).
  std::optional<double> estimado(const std::string& empresa) const;
  // Whether the company, about to start now, would end after the deadline. Estimated again from the
  // history as it stands, which by then holds this run's earlier cycles.
  std::optional<FueraDeVentana> fuera_de_ventana(const std::string& empresa) const;
  std::optional<std::time_t> limite() const { return limite_; }

 private:
  struct Empresa {
    std::optional<std::uintmax_t> tamano;
    Estimacion estimacion;
    bool nombre_valido = false;
  };
  std::map<std::string, Empresa> empresas_;
  std::vector<std::size_t> orden_;
  bool config_;
  std::string respaldos_;
  std::optional<int> minutos_limite_;
  std::optional<std::time_t> limite_;
};

}  // namespace sanabase
