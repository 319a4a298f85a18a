// What --status prints for a monitoring engine, from states made by hand: the summary line that
// Nagios keeps as written, the performance data and the JSON fields.
#include "programa/informe_estado.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "suite_pura.h"

using namespace sanabase;

namespace {

// Two hours since the last success is well inside the default thresholds of 25 and 26 hours, so
// the outcome of a case rests on the faults passed in.
EstadoEmpresa empresa(const std::string& nombre, std::vector<Falla> fallas = {}) {
  EstadoEmpresa e;
  e.empresa = nombre;
  e.fallas = std::move(fallas);
  e.horas_desde_exito = 2.0;
  return e;
}

const Falla CRITICA{Nivel::critico, "fuera de servicio"};
const Falla AVISO{Nivel::advertencia, "archivos sobrantes"};

}  // namespace

SUITE_PURA(InformeEstado);

TEST(InformeEstado, TheSummaryNamesTheWorstFewWithoutSemicolonsOrBars) {
  struct Caso {
    const char* nombre;
    std::vector<EstadoEmpresa> empresas;
    std::string texto;  // the summary up to " |"
  };
  // In the first case B, D and F are critical and take the three named places. A and E have only
  // warnings and become "y 2 más", while C has no fault and is not counted. D is given its warning
  // first, yet its critical fault is printed first.
  const std::vector<Caso> casos = {
      {"the worst first, selection order among equals, and how many more",
       {empresa("A", {AVISO}), empresa("B", {CRITICA}), empresa("C"), empresa("D", {AVISO, CRITICA}),
        empresa("E", {AVISO}), empresa("F", {CRITICA})},
       "SANABASE CRITICAL - B: fuera de servicio / D: fuera de servicio, archivos sobrantes / F: fuera de "
       "servicio y 2 más"},
      {"three are named whole",
       {empresa("A", {AVISO}), empresa("B", {AVISO}), empresa("C", {AVISO})},
       "SANABASE WARNING - A: archivos sobrantes / B: archivos sobrantes / C: archivos sobrantes"},
      {"a name with ; or |", {empresa("X;Y|Z", {CRITICA})}, "SANABASE CRITICAL - X,Y/Z: fuera de servicio"},
      {"all well",
       {empresa("A"), empresa("B")},
       "SANABASE OK - 2 empresas con mantenimiento correcto en las últimas 26 h"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EstadoCorrida corrida;
    corrida.empresas = c.empresas;
    const std::string resumen = resumen_estado(corrida);
    // The performance data is cut off here. If the summary has no " |", find gives npos and the
    // whole text is compared.
    EXPECT_EQ(resumen.substr(0, resumen.find(" |")), c.texto);
  }
}

TEST(InformeEstado, ThresholdsGoToThePerformanceDataAndTheJson) {
  EstadoCorrida corrida;
  corrida.empresas = {empresa("A")};
  // A refused name's reason goes into the sentence as the cycle gave it.
  corrida.empresas[0].rechazo = "ruta /x|y";
  // The figures after the name are value, warning, critical and minimum: 2.0 hours against 25 and
  // 26, from 0. The bar in the reason must become "/", because a bar starts the performance data.
  EXPECT_EQ(texto_estado(corrida),
            "SANABASE OK - 1 empresa con mantenimiento correcto en las últimas 26 h | "
            "'A_horas_desde_exito'=2.0;25;26;0\nA: ruta /x/y");
  // A warning threshold of 0 leaves its field empty in the performance data, giving "2.0;;30;0",
  // while the JSON below still reports the number 0.
  corrida.umbrales = {0, 30};
  EXPECT_EQ(resumen_estado(corrida),
            "SANABASE OK - 1 empresa con mantenimiento correcto en las últimas 30 h | "
            "'A_horas_desde_exito'=2.0;;30;0");
  corrida.empresas[0].registrada = false;
  const auto json = nlohmann::json::parse(json_estado(corrida));
  EXPECT_EQ(json["horas_advertencia"], 0);
  EXPECT_EQ(json["horas_limite"], 30);
  EXPECT_EQ(json["empresas"][0]["registrada"], false);
  // The JSON keeps the sentence as it is.
  EXPECT_EQ(json["empresas"][0]["linea"], "A: ruta /x|y");

  // The company is still in the list, but an error replaces the whole summary: no company, no
  // performance data, and the semicolon in the path becomes a comma.
  corrida.error = "No fue posible leer /a;b";
  EXPECT_EQ(resumen_estado(corrida), "SANABASE UNKNOWN - No fue posible leer /a,b");
}
