// The night's window: the deadline's end, the start order and the left-out company's line as
// units; then whole runs against the real server whose estimates come from history records the
// test writes.
#include "noche/ventana.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "corrida.h"
#include "fb_fixture.h"
#include "respaldos/historial.h"
#include "suite_pura.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace sanabase;

namespace {

std::time_t utc(int anio, int mes, int dia, int hora, int minuto) {
  std::tm t{};
  t.tm_year = anio - 1900;
  t.tm_mon = mes - 1;
  t.tm_mday = dia;
  t.tm_hour = hora;
  t.tm_min = minuto;
  return ::timegm(&t);
}

// Central European time, with its summer time, for the length of a test.
class HoraDeMadrid {
 public:
  HoraDeMadrid() {
    if (const char* tz = std::getenv("TZ")) anterior_ = tz;
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
  }
  ~HoraDeMadrid() {
    if (anterior_) {
      ::setenv("TZ", anterior_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> anterior_;
};

SUITE_PURA(OrdenYLimite);

TEST(OrdenYLimite, TheDeadlineIsTheFirstSuchLocalTimeAfterTheStart) {
  HoraDeMadrid madrid;
  struct Caso {
    const char* que;
    std::time_t inicio;
    int minutos;
    std::time_t limite;
  };
  const std::vector<Caso> casos = {
      {"a run at 03:30 ends that morning", utc(2026, 6, 10, 1, 30), 6 * 60, utc(2026, 6, 10, 4, 0)},
      {"a run at 23:00 ends the next morning", utc(2026, 6, 9, 21, 0), 6 * 60, utc(2026, 6, 10, 4, 0)},
      {"a run that starts at the deadline has a whole day", utc(2026, 6, 10, 4, 0), 6 * 60,
       utc(2026, 6, 11, 4, 0)},
      {"midnight after a run at 23:00", utc(2026, 6, 9, 21, 0), 0, utc(2026, 6, 9, 22, 0)},
      {"the night summer time begins is an hour shorter", utc(2026, 3, 28, 22, 0), 6 * 60,
       utc(2026, 3, 29, 4, 0)},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    EXPECT_EQ(limite_de_ventana(c.inicio, c.minutos), c.limite);
  }
}

TEST(OrdenYLimite, LeftOutCompaniesFirstThenLongestFirstSideBySideOnly) {
  struct Caso {
    std::vector<double> estimados;
    std::vector<int> noches_fuera;
    int a_la_vez;
    std::vector<std::size_t> orden;
  };
  const std::vector<double> e = {5, 50, 10, 50};
  const std::vector<Caso> casos = {
      {e, {0, 0, 0, 0}, 1, {0, 1, 2, 3}},
      {e, {0, 0, 0, 0}, 2, {1, 3, 2, 0}},
      {e, {0, 0, 1, 0}, 1, {2, 0, 1, 3}},
      {e, {1, 0, 1, 0}, 2, {2, 0, 1, 3}},
      // Two nights left out or more: before those left out once, whatever the estimates.
      {e, {1, 0, 2, 0}, 2, {2, 0, 1, 3}},
      {e, {2, 1, 3, 0}, 1, {0, 2, 1, 3}},
      {{}, {}, 2, {}},
  };
  for (const Caso& c : casos) EXPECT_EQ(orden_de_inicio(c.estimados, c.noches_fuera, c.a_la_vez), c.orden);
}

TEST(OrdenYLimite, NightsLeftOutCountOnlyTheCompanysLastRecordsInARow) {
  const auto registro = [](const std::string& empresa, const char* resultado, bool config = false) {
    RegistroHistorial r;
    r.empresa = empresa;
    r.resultado = resultado;
    r.config = config;
    return r;
  };
  const char* const NO = RESULTADO_NO_INICIADO;
  struct Caso {
    const char* que;
    std::vector<RegistroHistorial> historial;  // oldest first
    int noches;
  };
  const std::vector<Caso> casos = {
      {"no history", {}, 0},
      {"two nights in a row, another company's records between them",
       {registro("ACME", NO), registro("BETA", "correcto"), registro("ACME", NO)},
       2},
      {"a cycle since, of any outcome, starts the count again",
       {registro("ACME", NO), registro("ACME", NO), registro("ACME", "con errores"), registro("ACME", NO)},
       1},
      {"the configuration database is not the company of that name",
       {registro("ACME", NO), registro("ACME", NO, true), registro("ACME", "correcto", true)},
       1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    EXPECT_EQ(noches_sin_iniciar(c.historial, "ACME", false), c.noches);
  }
}

TEST(OrdenYLimite, TheLeftOutLineGivesTheEstimateItsEndAndTheDeadline) {
  HoraDeMadrid madrid;
  EXPECT_EQ(texto_no_iniciado("ACME", 720, utc(2026, 6, 10, 4, 7), 6 * 60),
            "No se inició el mantenimiento de ACME: se estima que duraría 12 min y terminaría a las 06:07, "
            "después del límite MAINTENANCE_DEADLINE=06:00; su base de datos sigue en servicio.");
  EXPECT_EQ(
      texto_iniciado_a_pesar_del_limite("ACME", 720, utc(2026, 6, 10, 4, 7), 6 * 60, 2),
      "Se inicia el mantenimiento de ACME aunque se estima que duraría 12 min y terminaría a las 06:07, "
      "después del límite MAINTENANCE_DEADLINE=06:00: no se inició en las 2 noches anteriores por ese "
      "límite, y se inicia antes que las demás para que no siga sin mantenimiento.");
  // Never shorter than estimated.
  EXPECT_NE(texto_no_iniciado("ACME", 59.2, utc(2026, 6, 10, 4, 7), 6 * 60).find("duraría 60 s "),
            std::string::npos);
}

// A successful cycle of `segundos` in the history of the run's data folder.
void anotar_ciclo_de(const Ejecucion& e, const std::string& empresa, double segundos) {
  const std::string respaldos = e.ruta_datos() + "/Respaldos";
  if (!fs::exists(respaldos)) {
    // As the run makes it: the data folder's owner and mode, so that the server can write there.
    struct stat datos;
    if (::stat(e.ruta_datos().c_str(), &datos) != 0 ||
        ::mkdir(respaldos.c_str(), datos.st_mode & 07777) != 0 ||
        ::chown(respaldos.c_str(), datos.st_uid, datos.st_gid) != 0 ||
        ::chmod(respaldos.c_str(), datos.st_mode & 07777) != 0) {
      throw std::runtime_error("no se creó " + respaldos);
    }
  }
  RegistroHistorial r;
  r.empresa = empresa;
  r.fin = std::time(nullptr) - 86400;
  r.inicio = r.fin - static_cast<std::int64_t>(std::ceil(segundos));
  r.resultado = "correcto";
  r.pasos = {{"respaldo", segundos}};
  anotar_historial(respaldos, r);
}

std::string hora(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &local);
  return buf;
}

std::string linea_no_iniciado(const std::string& empresa, const std::string& duracion, const std::string& fin,
                              const std::string& limite) {
  return "Optimización de " + empresa + ":\n  No se inició el mantenimiento de " + empresa +
         ": se estima que duraría " + duracion + " y terminaría a las " + fin +
         ", después del límite MAINTENANCE_DEADLINE=" + limite + "; su base de datos sigue en servicio.\n\n";
}

// The "terminaría a las" time the log gives, which depends on when the company came up.
std::string fin_dicho(const std::string& salida) {
  std::smatch m;
  const std::regex fin("terminaría a las ([0-9]{2}:[0-9]{2})");
  return std::regex_search(salida, m, fin) ? m[1].str() : "";
}

std::vector<std::string> companias_en_orden_de_inicio(const std::string& pasos_empresas) {
  std::vector<std::string> orden;
  std::istringstream lineas(pasos_empresas);
  std::string empresa, paso;
  while (lineas >> empresa >> paso) {
    if (std::find(orden.begin(), orden.end(), empresa) == orden.end()) orden.push_back(empresa);
  }
  return orden;
}

const RegistroHistorial& ultimo_de(const std::vector<RegistroHistorial>& h, const std::string& empresa) {
  for (auto it = h.rbegin(); it != h.rend(); ++it) {
    if (it->empresa == empresa) return *it;
  }
  throw std::runtime_error("sin registro de " + empresa);
}

TEST(VentanaNocturna, ACompanyThatDoesNotFitIsLeftInServiceUntouchedAndGoesFirstTheNextNight) {
  Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA"});
  const std::string d = e.ruta_datos();
  const std::string acme = d + "/ACME.fdb";
  const std::string huella = huella_datos(acme);
  anotar_ciclo_de(e, "ACME", 3600);
  anotar_ciclo_de(e, "BETA", 1);
  const std::string metricas = e.aux() + "/sanabase.prom";
  // The window closes in one to two minutes: BETA's second fits, ACME's hour does not.
  const std::time_t t0 = std::time(nullptr);
  const std::string limite = hora(t0 + 120);
  Resultado r = e.correr("ACME,BETA", "EM", kCreds,
                         {"SANABASE_MAINTENANCE_DEADLINE=" + limite, "SANABASE_METRICS_FILE=" + metricas});
  const std::time_t t1 = std::time(nullptr);
  EXPECT_EQ(r.status, 0) << r.salida;
  const std::string fin = fin_dicho(r.salida);
  EXPECT_TRUE(fin == hora(t0 + 3600) || fin == hora(t1 + 3600)) << fin;
  const std::string esperado = linea_no_iniciado("ACME", "60 min", fin, limite) + bloque_correcto(d, "BETA") +
                               "1 bases de datos se optimizaron correctamente.\n"
                               "1 bases de datos no se iniciaron por la ventana.\n";
  EXPECT_EQ(r.salida, esperado);
  EXPECT_EQ(e.log(), esperado);

  // Nothing was done to ACME: no tool ran on it, no file of a cycle, its database in service.
  EXPECT_FALSE(contiene(leer_si_existe(e.bin() + "/pasos_empresas"), "ACME"));
  EXPECT_FALSE(fs::exists(d + "/ACME_ANT_TEMP_ZTS.fdb"));
  EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
  EXPECT_TRUE(en_linea(acme));
  EXPECT_EQ(huella_datos(acme), huella);

  const auto historial = leer_historial(d + "/Respaldos");
  const RegistroHistorial& dejado = ultimo_de(historial, "ACME");
  EXPECT_EQ(dejado.resultado, "no iniciado");
  EXPECT_EQ(dejado.estimado, 3600);
  EXPECT_EQ(dejado.duracion, std::nullopt);
  ASSERT_TRUE(dejado.limite);
  EXPECT_GT(*dejado.limite, t0);
  EXPECT_LE(*dejado.limite, t0 + 120);
  EXPECT_EQ(ultimo_de(historial, "BETA").resultado, "correcto");
  const RegistroHistorial& hecho = ultimo_de(historial, "BETA");
  EXPECT_EQ(hecho.estimado, 1);
  // The whole cycle: its steps and the work between them, within its whole seconds.
  ASSERT_TRUE(hecho.duracion);
  double pasos = 0;
  for (const auto& [paso, s] : hecho.pasos) pasos += s;
  EXPECT_GT(pasos, 0);
  EXPECT_GE(*hecho.duracion, pasos);
  EXPECT_LE(*hecho.duracion, static_cast<double>(hecho.fin - hecho.inicio + 1));

  const std::string prom = sin_datos(leer_archivo(metricas_de(metricas, e.ruta_datos())));
  EXPECT_TRUE(contiene(prom, "sanabase_company_skipped_deadline{empresa=\"ACME\"} 1\n")) << prom;
  EXPECT_TRUE(contiene(prom, "\nsanabase_run_companies_skipped_deadline 1\n")) << prom;
  // Not a failure to alert on.
  EXPECT_FALSE(contiene(prom, "sanabase_company_success{empresa=\"ACME\"}")) << prom;
  EXPECT_TRUE(contiene(prom, "sanabase_company_success{empresa=\"BETA\"} 1\n")) << prom;

  // Monitoring sees a night left out as a warning, never as a failed attempt.
  Resultado estado = correr_sanabase({"--status", e.configuracion("ACME")});
  const std::string resumen = estado.salida.substr(0, estado.salida.find('\n'));
  EXPECT_TRUE(contiene(resumen, "no se inició por la ventana")) << estado.salida;
  EXPECT_FALSE(contiene(estado.salida, "intento fallido")) << estado.salida;
  EXPECT_TRUE(contiene(estado.salida, "; no se inició el ")) << estado.salida;
  EXPECT_TRUE(contiene(estado.salida,
                       " por MAINTENANCE_DEADLINE (se estimaba que duraría 60 min y el límite era el "))
      << estado.salida;

  // The next night, with room for it, ACME starts before BETA, listed first; the log keeps list order.
  fs::remove(e.bin() + "/pasos_empresas");
  r = e.correr("BETA,ACME", "EM", kCreds,
               {"SANABASE_MAINTENANCE_DEADLINE=" + hora(std::time(nullptr) + 3 * 3600)});
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_EQ(r.salida, bloque_correcto(d, "BETA") + bloque_correcto(d, "ACME") +
                          "2 bases de datos se optimizaron correctamente.\n");
  EXPECT_EQ(companias_en_orden_de_inicio(leer_archivo(e.bin() + "/pasos_empresas")),
            (std::vector<std::string>{"ACME", "BETA"}));
  EXPECT_EQ(huella_datos(acme), huella);
}

// The record of a night the deadline left `empresa` out.
void anotar_no_iniciado_de(const Ejecucion& e, const std::string& empresa, double estimado) {
  RegistroHistorial r;
  r.empresa = empresa;
  r.fin = r.inicio = std::time(nullptr) - 3600;
  r.resultado = RESULTADO_NO_INICIADO;
  r.estimado = estimado;
  r.limite = r.fin;
  anotar_historial(e.ruta_datos() + "/Respaldos", r);
}

// An estimate that stays too long (here an hour, for a cycle of a second) would leave the company
// out every night: after two nights out it starts first, and its real cycle corrects the estimate.
TEST(VentanaNocturna, ACompanyLeftOutTwoNightsInARowStartsFirstWhateverItsEstimate) {
  Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA"});
  const std::string d = e.ruta_datos();
  anotar_ciclo_de(e, "ACME", 3600);
  anotar_ciclo_de(e, "BETA", 1);
  anotar_no_iniciado_de(e, "ACME", 3600);
  anotar_no_iniciado_de(e, "ACME", 3600);
  const std::time_t t0 = std::time(nullptr);
  const std::string limite = hora(t0 + 120);
  const Resultado r = e.correr("BETA,ACME", "EM", kCreds, {"SANABASE_MAINTENANCE_DEADLINE=" + limite});
  EXPECT_EQ(r.status, 0) << r.salida;
  const std::string fin = fin_dicho(r.salida);
  const std::string bloque = bloque_correcto(d, "ACME");
  const std::string cabecera = "Optimización de ACME:\n";
  ASSERT_EQ(bloque.rfind(cabecera, 0), 0u) << bloque;
  EXPECT_EQ(r.salida,
            bloque_correcto(d, "BETA") + cabecera +
                "  Se inicia el mantenimiento de ACME aunque se estima que duraría 60 min y terminaría "
                "a las " +
                fin + ", después del límite MAINTENANCE_DEADLINE=" + limite +
                ": no se inició en las 2 noches anteriores por ese límite, y se inicia antes que las "
                "demás para que no siga sin mantenimiento.\n" +
                bloque.substr(cabecera.size()) + "2 bases de datos se optimizaron correctamente.\n");
  EXPECT_EQ(companias_en_orden_de_inicio(leer_archivo(e.bin() + "/pasos_empresas")),
            (std::vector<std::string>{"ACME", "BETA"}));
  EXPECT_EQ(ultimo_de(leer_historial(d + "/Respaldos"), "ACME").resultado, "correcto");
}

TEST(VentanaNocturna, ARunningCycleIsNotCutWhenTheDeadlinePasses) {
  Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA"});
  const std::string d = e.ruta_datos();
  const std::string huella = huella_datos(d + "/ACME.fdb");
  anotar_ciclo_de(e, "ACME", 1);
  anotar_ciclo_de(e, "BETA", 1);
  // The next whole minute at least ten seconds away; ACME's backup waits until it has passed.
  const std::time_t ahora = std::time(nullptr);
  std::time_t limite = (ahora / 60 + 1) * 60;
  if (limite - ahora < 10) limite += 60;
  e.inyectar("respaldo", "pausar ACME");
  auto corrida = std::async(std::launch::async, [&] {
    return e.correr("ACME,BETA", "EM", kCreds, {"SANABASE_MAINTENANCE_DEADLINE=" + hora(limite)});
  });
  while (std::time(nullptr) <= limite + 1) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  escribir_archivo(e.bin() + "/continuar", "");
  const Resultado r = corrida.get();
  EXPECT_EQ(r.status, 0) << r.salida;
  // ACME ends whole; BETA, due after the deadline, is left out.
  EXPECT_EQ(r.salida, bloque_correcto(d, "ACME") +
                          linea_no_iniciado("BETA", "1 s", fin_dicho(r.salida), hora(limite)) +
                          "1 bases de datos se optimizaron correctamente.\n"
                          "1 bases de datos no se iniciaron por la ventana.\n");
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
}

TEST(VentanaNocturna, SideBySideTheLongestExpectedCyclesStartFirstAndTheLogKeepsListOrder) {
  const std::vector<std::string> cuatro = {"ACME", "BETA", "GAMMA", "DELTA"};
  Ejecucion e(cuatro, cuatro);
  const std::string d = e.ruta_datos();
  anotar_ciclo_de(e, "ACME", 1);
  anotar_ciclo_de(e, "BETA", 2);
  anotar_ciclo_de(e, "GAMMA", 30);
  anotar_ciclo_de(e, "DELTA", 40);
  const Resultado r = e.correr("ACME,BETA,GAMMA,DELTA", "EM", kCreds, {"SANABASE_PARALLEL_COMPANIES=2"});
  EXPECT_EQ(r.status, 0) << r.salida;
  std::string esperado;
  for (const std::string& empresa : cuatro) esperado += bloque_correcto(d, empresa);
  EXPECT_EQ(r.salida, esperado + "4 bases de datos se optimizaron correctamente.\n");
  const std::vector<std::string> orden =
      companias_en_orden_de_inicio(leer_archivo(e.bin() + "/pasos_empresas"));
  ASSERT_EQ(orden.size(), 4u);
  // The two longest start together, the two shortest as they end (in list order, ACME and BETA
  // would have started first).
  EXPECT_EQ(std::set<std::string>(orden.begin(), orden.begin() + 2),
            (std::set<std::string>{"DELTA", "GAMMA"}));
  EXPECT_EQ(std::set<std::string>(orden.begin() + 2, orden.end()), (std::set<std::string>{"ACME", "BETA"}));
  // Each cycle's record keeps the estimate it started with.
  const auto historial = leer_historial(d + "/Respaldos");
  EXPECT_EQ(ultimo_de(historial, "DELTA").estimado, 40);
  EXPECT_EQ(ultimo_de(historial, "ACME").estimado, 1);
}

}  // namespace
