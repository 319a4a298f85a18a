// The expected length of a company's cycle, from history records made up for each case.
#include "noche/estimacion.h"

#include <gtest/gtest.h>

#include "suite_pura.h"

using namespace sanabase;

namespace {

constexpr std::uintmax_t MB = 1024 * 1024;

// Splits `segundos` into two equal steps, so their sum is exactly the figure a case expects.
// `duracion` stays unset, which makes the estimate fall back on the steps.
RegistroHistorial ciclo(const std::string& empresa, double segundos,
                        std::optional<std::uintmax_t> tamano = {},
                        const std::string& resultado = "correcto") {
  RegistroHistorial r;
  r.empresa = empresa;
  r.inicio = 1000;
  // For 2.5 seconds this gives 1003, a span of 3, so an estimate taken from `inicio` and `fin`
  // would miss the expected 2.5.
  r.fin = 1000 + static_cast<std::int64_t>(segundos) + 1;  // whole seconds, coarser than the steps
  r.resultado = resultado;
  r.pasos = {{"respaldo", segundos / 2}, {"restauracion", segundos / 2}};
  r.tamano_antes = tamano;
  return r;
}

// A record that keeps its whole wall time: the steps and the work between them.
RegistroHistorial con_duracion(RegistroHistorial r, double duracion) {
  // The steps stay as they were, so a case can tell which of the two figures the estimate used.
  r.duracion = duracion;
  return r;
}

// A record whose closing online step took `segundos`, as when a session held the database.
RegistroHistorial con_en_linea(RegistroHistorial r, double segundos) {
  // `duracion` is not adjusted here: a case that sets both must include these seconds in the wall
  // time, as 151.5 does for 150 online and 1.5 of work.
  r.pasos.emplace_back("en_linea", segundos);
  return r;
}

SUITE_PURA(Estimacion);

TEST(Estimacion, OwnCyclesOtherCompaniesRateOrTheDefault) {
  struct Caso {
    const char* que;
    std::vector<RegistroHistorial> historial;  // oldest first
    std::optional<std::uintmax_t> tamano;
    double segundos;
    OrigenEstimacion origen;
  };
  // If all ten counted, the median would be (10 + 1000) / 2 = 505 instead of 10.
  std::vector<RegistroHistorial> diez;  // five old long ones, then five short ones
  for (int i = 0; i < 5; ++i) diez.push_back(ciclo("ACME", 1000));
  for (int i = 0; i < 5; ++i) diez.push_back(ciclo("ACME", 10));
  // Own cycles scale by size: 10 s × 250 / 100 = 25 s. With an even number of them the median is
  // the mean of the middle two: (1.5 + 2) / 2 = 1.75. Other companies' rate is 300 MB / 30 s = 10
  // MB/s, so 40 MB take 4 s. The default rate is 1024 MB / 256 s = 4 MB/s; 10 MB would take 2.5 s
  // and are raised to 60.
  const std::vector<Caso> casos = {
      {"the median of its own cycles, an outlier aside",
       {ciclo("ACME", 10), ciclo("ACME", 100), ciclo("ACME", 12)},
       {},
       12,
       OrigenEstimacion::propia},
      {"scaled by the size now against the size then",
       {ciclo("ACME", 10, 100 * MB)},
       250 * MB,
       25,
       OrigenEstimacion::propia},
      {"only the last five own cycles count", diez, {}, 10, OrigenEstimacion::propia},
      {"the steps' fractions of a second, not the whole seconds",
       {ciclo("ACME", 2.5)},
       {},
       2.5,
       OrigenEstimacion::propia},
      {"the whole wall time, not the steps, and the steps in an older record without it",
       {ciclo("ACME", 11), con_duracion(ciclo("ACME", 10), 12.5), con_duracion(ciclo("ACME", 10), 14)},
       {},
       12.5,
       OrigenEstimacion::propia},
      {"the online steps, where the cycle waits for sessions, left out of the wall time and of the steps",
       {con_duracion(con_en_linea(ciclo("ACME", 1), 150), 151.5), con_en_linea(ciclo("ACME", 2), 150)},
       {},
       1.75,
       OrigenEstimacion::propia},
      {"failed and left-out cycles say nothing",
       {ciclo("ACME", 10), ciclo("ACME", 500, {}, "con errores"), ciclo("ACME", 500, {}, "no iniciado"),
        ciclo("ACME", 500, {}, "interrumpido")},
       {},
       10,
       OrigenEstimacion::propia},
      {"no own cycle: the other companies' rate, all bytes over all seconds",
       {ciclo("BETA", 10, 100 * MB), ciclo("GAMMA", 20, 200 * MB), ciclo("ACME", 5, {}, "con errores")},
       40 * MB,
       4,
       OrigenEstimacion::ritmo},
      {"the other companies' rate over their whole wall time",
       {con_duracion(ciclo("BETA", 10, 100 * MB), 20)},
       40 * MB,
       8,
       OrigenEstimacion::ritmo},
      {"no history: a slow server's rate", {}, 1024 * MB, 256, OrigenEstimacion::por_omision},
      {"no history, a small database: the floor", {}, 10 * MB, 60, OrigenEstimacion::por_omision},
      {"no history and no file: the floor",
       {ciclo("BETA", 10, 100 * MB)},
       {},
       60,
       OrigenEstimacion::por_omision},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    const Estimacion e = estimar_ciclo(c.historial, "ACME", false, c.tamano);
    EXPECT_DOUBLE_EQ(e.segundos, c.segundos);
    // The seconds alone don't show which rule produced them, so the origin is checked too.
    EXPECT_EQ(e.origen, c.origen);
  }
}

TEST(Estimacion, TheConfigurationDatabaseIsNotACompanyOfTheSameName) {
  // Both records share the name and differ only in this flag; mixing them would give (300 + 7) / 2
  // = 153.5 in both checks.
  RegistroHistorial config = ciclo("Config", 300);
  config.config = true;
  EXPECT_EQ(estimar_ciclo({config, ciclo("Config", 7)}, "Config", false, {}).segundos, 7);
  EXPECT_EQ(estimar_ciclo({config, ciclo("Config", 7)}, "Config", true, {}).segundos, 300);
}

}  // namespace
