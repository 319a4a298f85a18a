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

#include "noche/estimacion.h"

namespace sanabase {

// The end of the window of a run that starts at `inicio`, with the deadline `minutos` after local
// midnight: the first such local time after `inicio`. A run that starts at 03:30 with 06:00 gets
// that morning's 06:00; one that starts at 23:00, the next morning's.
std::time_t limite_de_ventana(std::time_t inicio, int minutos);

// A company that the deadline left out on this many nights in a row starts the next night whatever
// its estimate: an estimate too long (a slow night, a wait it counted) is corrected only by a cycle.
inline constexpr int NOCHES_PARA_FORZAR = 2;

// The order in which the companies of a list start, as indices into it. Those the deadline left out
// on their last NOCHES_PARA_FORZAR nights or more first, then those left out on their last night
// (`noches_fuera`: the nights in a row each was left out); within each group, one at a time, list
// order; with more at a time, the longest `estimados` first (ties in list order), so that no long
// cycle is left to run alone at the end.
std::vector<std::size_t> orden_de_inicio(const std::vector<double>& estimados,
                                         const std::vector<int>& noches_fuera, int a_la_vez);

// The nights in a row, up to the last record, on which the deadline left the company out.
int noches_sin_iniciar(const std::vector<RegistroHistorial>& historial, const std::string& empresa,
                       bool config);

// The log line of a company left out: its expected length, when it would end, and the deadline.
std::string texto_no_iniciado(const std::string& empresa, double estimado, std::time_t fin_estimado,
                              int minutos_limite);
// The log line of a company started although it would end after the deadline, and why.
std::string texto_iniciado_a_pesar_del_limite(const std::string& empresa, double estimado,
                                              std::time_t fin_estimado, int minutos_limite, int noches);

// A company left out by the deadline, as its block and its history record say it.
struct FueraDeVentana {
  std::string texto;
  std::optional<std::uintmax_t> tamano;
  double estimado = 0;
  std::time_t limite = 0;
  std::time_t fin = 0;  // when it would end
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
  // history as it stands, which by then holds this run's earlier cycles. Never for a company left
  // out on its last NOCHES_PARA_FORZAR nights.
  std::optional<FueraDeVentana> fuera_de_ventana(const std::string& empresa) const;
  // For such a company that would end after the deadline: the line that says it starts anyway.
  std::optional<std::string> iniciada_a_pesar_del_limite(const std::string& empresa) const;
  std::optional<std::time_t> limite() const { return limite_; }

 private:
  struct Empresa {
    std::optional<std::uintmax_t> tamano;
    Estimacion estimacion;
    bool nombre_valido = false;
    int noches_fuera = 0;
  };
  // Whether the company would end after the deadline, forced to start or not.
  std::optional<FueraDeVentana> pasaria_del_limite(const std::string& empresa) const;
  std::map<std::string, Empresa> empresas_;
  std::vector<std::size_t> orden_;
  bool config_;
  std::string respaldos_;
  std::optional<int> minutos_limite_;
  std::optional<std::time_t> limite_;
};

}  // namespace sanabase
