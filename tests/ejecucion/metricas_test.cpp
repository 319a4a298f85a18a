// The metrics file: its text parses as Prometheus' exposition format (checked by a small parser of
// that format here), and a real run writes what happened, atomically and readable by an exporter.
#include "ejecucion/metricas.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "fb_fixture.h"
#include "respaldos/historial.h"
#include "test_util.h"
#include "util/archivos.h"

namespace fs = std::filesystem;

namespace {

// One sample line of the text, with the escapes in its label values already undone. The labels are
// kept in a map, so the order they were written in makes no difference when samples are compared.
struct Muestra {
  std::string nombre;
  std::map<std::string, std::string> etiquetas;
  double valor = 0;
};

// Colons are allowed in metric names but not in label names, and a digit may stand anywhere but
// first: "a1" passes, "1a" and "sanabase-x" do not, nor does an empty name.
bool nombre_valido(const std::string& n, bool etiqueta) {
  if (n.empty()) return false;
  for (size_t i = 0; i < n.size(); ++i) {
    const char c = n[i];
    const bool letra =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (!etiqueta && c == ':');
    if (!letra && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Parses the text exposition format; each rule it breaks is a test failure.
std::vector<Muestra> parsear(const std::string& texto) {
  std::vector<Muestra> muestras;
  // con_tipo holds the names that have a TYPE, familias_vistas those whose samples have begun, and
  // series each name with its labels. Together they catch a repeated or late TYPE, a split family
  // and a repeated series.
  std::set<std::string> con_tipo, familias_vistas, series;
  std::string familia_actual;
  EXPECT_TRUE(texto.empty() || texto.back() == '\n') << "el texto no termina en salto de línea";
  size_t i = 0;
  while (i < texto.size()) {
    const size_t fin = texto.find('\n', i);
    const std::string linea = texto.substr(i, fin - i);
    i = fin + 1;
    if (linea.rfind("# ", 0) == 0) {
      std::istringstream campos(linea.substr(2));
      std::string clase, nombre, resto;
      campos >> clase >> nombre;
      // What is left of the line keeps the blank after the name, which is why the types below are
      // compared with a leading space.
      std::getline(campos, resto);
      EXPECT_TRUE(nombre_valido(nombre, false)) << linea;
      if (clase == "TYPE") {
        // insert reports false in second when the name was there already, so one statement both
        // records and checks.
        EXPECT_TRUE(con_tipo.insert(nombre).second) << "TYPE repetido: " << linea;
        EXPECT_FALSE(familias_vistas.count(nombre)) << "TYPE después de sus muestras: " << linea;
        // Histograms and summaries are not accepted: their samples carry suffixed names, which the
        // lookup of a TYPE by exact name below would not match.
        EXPECT_TRUE(resto == " gauge" || resto == " counter" || resto == " untyped") << linea;
      } else {
        // Stricter than the format, which also lets free comments through.
        EXPECT_EQ(clase, "HELP") << linea;
      }
      continue;
    }
    Muestra m;
    size_t p = 0;
    while (p < linea.size() && linea[p] != '{' && linea[p] != ' ') ++p;
    m.nombre = linea.substr(0, p);
    EXPECT_TRUE(nombre_valido(m.nombre, false)) << linea;
    if (p < linea.size() && linea[p] == '{') {
      ++p;
      while (p < linea.size() && linea[p] != '}') {
        const size_t igual = linea.find('=', p);
        // Without an "=" the key runs to the end of the line; the check that follows reports it.
        const std::string clave = linea.substr(p, igual - p);
        EXPECT_TRUE(nombre_valido(clave, true)) << linea;
        // The order of the conditions matters: linea[igual + 1] is read only once igual is known
        // to be a position with a character after it.
        if (igual == std::string::npos || igual + 1 >= linea.size() || linea[igual + 1] != '"') {
          ADD_FAILURE() << "etiqueta sin comillas: " << linea;
          // Once the quoting is broken there is no telling where the next label or the value
          // begins, so parsing stops with the samples read so far.
          return muestras;
        }
        std::string valor;
        p = igual + 2;
        // Ends at the first quote that is not escaped, because a backslash takes the character
        // after it along.
        for (; p < linea.size() && linea[p] != '"'; ++p) {
          if (linea[p] == '\\') {
            // A backslash at the end of the line has no partner; the "?" put in its place then
            // fails the check of valid escapes.
            const char e = p + 1 < linea.size() ? linea[++p] : '?';
            EXPECT_TRUE(e == '\\' || e == '"' || e == 'n') << "escape inválido: " << linea;
            // An escaped n turns into a line break; the other two valid escapes stand for
            // themselves.
            valor += e == 'n' ? '\n' : e;
          } else {
            valor += linea[p];
          }
        }
        if (p >= linea.size()) {
          ADD_FAILURE() << "etiqueta sin cerrar: " << linea;
          return muestras;
        }
        // emplace leaves an existing entry alone and reports false, so a label named twice on one
        // line is a failure.
        EXPECT_TRUE(m.etiquetas.emplace(clave, valor).second) << linea;
        ++p;  // closing quote
        // The comma is optional, so one after the last label passes, as the format allows.
        if (p < linea.size() && linea[p] == ',') ++p;
      }
      // If the line ended before the brace, p now lies past its end and the next check reports the
      // missing value.
      ++p;  // closing brace
    }
    if (p >= linea.size() || linea[p] != ' ') {
      ADD_FAILURE() << "falta el valor: " << linea;
      return muestras;
    }
    const std::string numero = linea.substr(p + 1);
    char* fin_numero = nullptr;
    m.valor = std::strtod(numero.c_str(), &fin_numero);
    // strtod must use up the whole rest of the line. "uno" stops it at once, and a timestamp after
    // the value would be refused too. NaN and +Inf, which the format allows, are read as numbers.
    EXPECT_TRUE(!numero.empty() && *fin_numero == '\0') << "valor inválido: " << linea;
    // One family's samples stand together, after its TYPE; no series twice.
    if (m.nombre != familia_actual) {
      // A name that differs from the previous sample's but was seen earlier means that another
      // family came in between.
      EXPECT_FALSE(familias_vistas.count(m.nombre)) << "familia partida: " << linea;
      familias_vistas.insert(m.nombre);
      familia_actual = m.nombre;
    }
    EXPECT_TRUE(con_tipo.count(m.nombre)) << "muestra sin TYPE: " << linea;
    std::string serie = m.nombre;
    // The map yields the labels sorted by key, so the same series written with its labels in
    // another order gives the same text and counts as repeated.
    for (const auto& [k, v] : m.etiquetas) serie += "|" + k + "=" + v;
    EXPECT_TRUE(series.insert(serie).second) << "serie repetida: " << linea;
    muestras.push_back(m);
  }
  return muestras;
}

// The value of the series; the label `datos`, on every series, counts only when `etiquetas` names it.
std::optional<double> valor(const std::vector<Muestra>& ms, const std::string& nombre,
                            const std::map<std::string, std::string>& etiquetas = {}) {
  for (const auto& m : ms) {
    auto propias = m.etiquetas;
    if (!etiquetas.count("datos")) propias.erase("datos");
    if (m.nombre == nombre && propias == etiquetas) return m.valor;
  }
  return std::nullopt;
}

// Every series names the data folder.
void todas_con_datos(const std::vector<Muestra>& ms, const std::string& datos) {
  for (const auto& m : ms) {
    EXPECT_TRUE(m.etiquetas.count("datos") && m.etiquetas.at("datos") == datos) << m.nombre;
  }
}

}  // namespace

TEST(Metricas, TextParsesAndKeepsOddCompanyNames) {
  sanabase::MetricasCorrida m;
  m.inicio = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  m.fin = m.inicio + std::chrono::milliseconds(2500);
  m.duracion_segundos = 2.5;
  m.status = 3;
  const std::string rara = "Año \"2024\" \\ nueva\nlínea";
  m.datos = "/srv/datos \"uno\"";
  m.empresas.push_back(
      {rara, true, {{"respaldo", 1.25}}, 100, 90, 40, false, std::nullopt, 1699990000, 1699996400, 2});
  m.empresas.push_back({"SIN_FIN",
                        std::nullopt,
                        {{"fuera_de_linea", 0.5}},
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt,
                        false,
                        std::nullopt,
                        std::nullopt,
                        std::nullopt});
  // The run ended before this company's database left service.
  sanabase::MetricasEmpresa sin_tocar;
  sin_tocar.empresa = "SIN_TOCAR";
  m.empresas.push_back(sin_tocar);
  const auto ms = parsear(sanabase::texto_metricas(m));
  todas_con_datos(ms, m.datos);
  EXPECT_EQ(valor(ms, "sanabase_run_complete"), 1.0);
  EXPECT_EQ(valor(ms, "sanabase_company_last_success_timestamp_seconds", {{"empresa", rara}}), 1699990000.0);
  EXPECT_EQ(valor(ms, "sanabase_company_backup_timestamp_seconds", {{"empresa", rara}}), 1699996400.0);
  EXPECT_EQ(valor(ms, "sanabase_company_backups_kept", {{"empresa", rara}}), 2.0);
  EXPECT_FALSE(valor(ms, "sanabase_company_last_success_timestamp_seconds", {{"empresa", "SIN_FIN"}}));
  EXPECT_EQ(valor(ms, "sanabase_run_start_timestamp_seconds"), 1700000000.0);
  EXPECT_EQ(valor(ms, "sanabase_run_end_timestamp_seconds"), 1700000002.5);
  EXPECT_EQ(valor(ms, "sanabase_run_duration_seconds"), 2.5);
  EXPECT_EQ(valor(ms, "sanabase_run_exit_status"), 3.0);
  // No recipients, no mail outcome.
  EXPECT_FALSE(valor(ms, "sanabase_mail_success"));
  m.correo_enviado = false;
  EXPECT_EQ(valor(parsear(sanabase::texto_metricas(m)), "sanabase_mail_success"), 0.0);
  EXPECT_EQ(valor(ms, "sanabase_company_success", {{"empresa", rara}}), 1.0);
  // A cycle the run did not finish counts as not successful.
  EXPECT_EQ(valor(ms, "sanabase_company_success", {{"empresa", "SIN_FIN"}}), 0.0);
  EXPECT_EQ(valor(ms, "sanabase_company_step_duration_seconds", {{"empresa", rara}, {"paso", "respaldo"}}),
            1.25);
  EXPECT_EQ(valor(ms, "sanabase_company_database_size_bytes", {{"empresa", rara}, {"momento", "antes"}}),
            100.0);
  EXPECT_EQ(valor(ms, "sanabase_company_database_size_bytes", {{"empresa", rara}, {"momento", "despues"}}),
            90.0);
  EXPECT_EQ(valor(ms, "sanabase_company_backup_size_bytes", {{"empresa", rara}}), 40.0);
  EXPECT_FALSE(valor(ms, "sanabase_company_backup_size_bytes", {{"empresa", "SIN_FIN"}}));
  // A copy that failed is a 0; no copy attempted, no series.
  EXPECT_EQ(valor(ms, "sanabase_company_backup_copy_success", {{"empresa", rara}}), 0.0);
  EXPECT_FALSE(valor(ms, "sanabase_company_backup_copy_success", {{"empresa", "SIN_FIN"}}));
  // Left with no database in service is a 0; a cycle that succeeded left it in service.
  EXPECT_EQ(valor(ms, "sanabase_company_in_service", {{"empresa", "SIN_FIN"}}), 0.0);
  EXPECT_EQ(valor(ms, "sanabase_company_in_service", {{"empresa", rara}}), 1.0);
  // Every company the run touched has the series, whatever ended the run.
  EXPECT_EQ(valor(ms, "sanabase_company_in_service", {{"empresa", "SIN_TOCAR"}}), 1.0);
  EXPECT_EQ(valor(ms, "sanabase_company_success", {{"empresa", "SIN_TOCAR"}}), 0.0);
}

TEST(Metricas, ParserCatchesBrokenText) {
  // The parser is what vouches for the format, so it must refuse what a collector would.
  const char* const rotos[] = {
      "sanabase_x 1\n",                                         // no TYPE
      "# TYPE sanabase_x gauge\nsanabase_x{a=\"b} 1\n",         // unterminated label
      "# TYPE sanabase_x gauge\nsanabase_x{a=\"\\t\"} 1\n",     // bad escape
      "# TYPE sanabase_x gauge\nsanabase_x uno\n",              // bad value
      "# TYPE sanabase_x gauge\nsanabase_x 1\nsanabase_x 2\n",  // same series twice
      "# TYPE sanabase-x gauge\nsanabase-x 1\n",                // bad name
  };
  // Each text breaks one rule, and a parser that let it pass would prove nothing in the other
  // tests.
  for (const char* roto : rotos) {
    ::testing::TestPartResultArray fallas;
    {
      ::testing::ScopedFakeTestPartResultReporter reportero(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &fallas);
      // While the reporter is in scope the parser's failures go to fallas and do not fail this
      // test; the block closes before the EXPECT so that its own failure counts again.
      parsear(roto);
    }
    EXPECT_GT(fallas.size(), 0) << roto;
  }
}

// The file is shared: a run replaces its own data folder's series and leaves the others'; a run that
// ended early leaves the series of the companies it did not reach, so their alerts still fire.
TEST(Metricas, OnlyTheSeriesAnEarlyEndDidNotReachStay) {
  const std::string anterior =
      "# TYPE sanabase_run_exit_status gauge\n"
      "sanabase_run_exit_status{datos=\"/otra\"} 0\n"
      "sanabase_run_exit_status{datos=\"/srv/datos\"} 0\n"
      "sanabase_run_exit_status 0\n"
      "# TYPE sanabase_company_success gauge\n"
      "sanabase_company_success{datos=\"/otra\",empresa=\"ACME\"} 1\n"
      "sanabase_company_success{datos=\"/srv/datos\",empresa=\"ACME\"} 1\n"
      "sanabase_company_success{datos=\"/srv/datos\",empresa=\"BE\\\"TA\"} 1\n"
      "sanabase_company_success{empresa=\"GAMMA\"} 1\n"
      "sanabase_company_last_success_timestamp_seconds{datos=\"/srv/datos\",empresa=\"BE\\\"TA\"} "
      "1700000000\n"
      "sanabase_company_success{datos=\"/srv/datos\",empresa=\"ROTA\" 1\n"
      "sanabase_desconocida{datos=\"/otra\"} 7\n";
  sanabase::MetricasCorrida m;
  m.datos = "/srv/datos";
  m.status = 3;
  m.empresas.push_back({"ACME", false, {}, {}, {}, {}, {}, {}, {}, {}, {}});
  for (const bool completa : {false, true}) {
    SCOPED_TRACE(completa);
    m.completa = completa;
    const auto ms = parsear(sanabase::texto_metricas(m, anterior));
    const auto en = [&](const std::string& datos, const std::string& nombre,
                        std::map<std::string, std::string> etiquetas = {}) {
      etiquetas["datos"] = datos;
      return valor(ms, nombre, etiquetas);
    };
    EXPECT_EQ(en("/srv/datos", "sanabase_run_complete"), completa ? 1.0 : 0.0);
    EXPECT_EQ(en("/srv/datos", "sanabase_run_exit_status"), 3.0);
    // Another data folder's series, hand-copied into this folder's file, go.
    EXPECT_FALSE(en("/otra", "sanabase_run_exit_status"));
    EXPECT_FALSE(en("/otra", "sanabase_company_success", {{"empresa", "ACME"}}));
    // ACME was reached: this run's value.
    EXPECT_EQ(en("/srv/datos", "sanabase_company_success", {{"empresa", "ACME"}}), 0.0);
    // BE"TA was not: kept only when the run ended early.
    EXPECT_EQ(en("/srv/datos", "sanabase_company_success", {{"empresa", "BE\"TA"}}),
              completa ? std::nullopt : std::optional<double>(1.0));
    EXPECT_EQ(en("/srv/datos", "sanabase_company_last_success_timestamp_seconds", {{"empresa", "BE\"TA"}}),
              completa ? std::nullopt : std::optional<double>(1700000000.0));
    // An earlier version's series without the label, a broken line and an unknown family go.
    EXPECT_FALSE(valor(ms, "sanabase_company_success", {{"empresa", "GAMMA"}}));
    EXPECT_FALSE(en("/srv/datos", "sanabase_company_success", {{"empresa", "ROTA"}}));
    EXPECT_FALSE(en("/otra", "sanabase_desconocida"));
    for (const auto& muestra : ms) EXPECT_TRUE(muestra.etiquetas.count("datos")) << muestra.nombre;
  }
}

namespace {

// One script stands in for both tools; it is copied under each of their names.
const std::string kTools = std::string(SANABASE_TESTS_DIR) + "/apoyo/fake_tools/envoltura_con_fallas.sh";

struct CorridaConMetricas {
  CorridaConMetricas() : datos({"ACME", "BETA"}, 200) {
    fs::create_directories(aux.ruta() + "/bin");
    fs::create_directories(aux.ruta() + "/prom");
    fs::copy_file(kTools, aux.ruta() + "/bin/gbak");
    fs::copy_file(kTools, aux.ruta() + "/bin/gfix");
    escribir_archivo(aux.ruta() + "/ajustes", "METRICS_FILE=" + ajuste() + "\n");
  }
  // The setting, and the file the data folder's runs write beside it.
  std::string ajuste() const { return aux.ruta() + "/prom/sanabase.prom"; }
  std::string metricas() const { return sanabase::archivo_metricas_de_datos(ajuste(), datos.ruta()); }
  std::string conf() const { return aux.ruta() + "/conf"; }
  // `conex` is the line that names the data folder: this one's unless given.
  Resultado correr(const std::string& gbak, const std::string& creds = kCreds,
                   std::optional<std::string> conex = std::nullopt) const {
    if (!conex) conex = "RUTA_CONEX=" + datos.ruta() + "\n";
    escribir_archivo(conf(),
                     "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\nEMPRESAS_SELECCIONADAS=ACME,BETA\n" +
                         *conex + "RUTA_GBAK=" + gbak + "\nRUTA_SYSDBA_PASSWORD=" + creds + "\n");
    // A restrictive umask, as under the service unit, must not keep the exporter out.
    const mode_t anterior = ::umask(077);
    Resultado r = correr_sanabase({aux.ruta() + "/conf"}, {"SANABASE_SETTINGS=" + aux.ruta() + "/ajustes"});
    ::umask(anterior);
    return r;
  }
  CarpetaDatos datos;
  CarpetaTemporal aux;
};

}  // namespace

TEST(Metricas, RunWritesResultsStepsAndSizes) {
  CorridaConMetricas c;
  // The first backup, ACME's, fails; BETA's cycle succeeds.
  escribir_archivo(c.aux.ruta() + "/bin/accion", "respaldo fallar\n");
  const auto antes = std::chrono::system_clock::now();
  Resultado r = c.correr(c.aux.ruta() + "/bin/gbak");
  ASSERT_EQ(r.status, 0) << r.salida;
  struct stat st;
  ASSERT_EQ(::stat(c.metricas().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Nothing but the file itself: no temporary left for the collector to trip on.
  EXPECT_EQ(std::distance(fs::directory_iterator(c.aux.ruta() + "/prom"), fs::directory_iterator()), 1);

  const auto ms = parsear(leer_archivo(c.metricas()));
  const double t0 = std::chrono::duration<double>(antes.time_since_epoch()).count();
  EXPECT_GE(*valor(ms, "sanabase_run_start_timestamp_seconds"), t0 - 1);
  EXPECT_GE(*valor(ms, "sanabase_run_end_timestamp_seconds"),
            *valor(ms, "sanabase_run_start_timestamp_seconds"));
  // The whole run's wall time: at least one company's steps, at most what the clock saw.
  const double duracion = *valor(ms, "sanabase_run_duration_seconds");
  EXPECT_GT(duracion, *valor(ms, "sanabase_company_step_duration_seconds",
                             {{"empresa", "BETA"}, {"paso", "respaldo"}}));
  EXPECT_LE(duracion, std::chrono::duration<double>(std::chrono::system_clock::now() - antes).count());
  EXPECT_EQ(valor(ms, "sanabase_run_exit_status"), 0.0);
  EXPECT_EQ(valor(ms, "sanabase_company_success", {{"empresa", "ACME"}}), 0.0);
  EXPECT_EQ(valor(ms, "sanabase_company_success", {{"empresa", "BETA"}}), 1.0);

  std::set<std::string> pasos_acme, pasos_beta;
  for (const auto& m : ms) {
    if (m.nombre != "sanabase_company_step_duration_seconds") continue;
    EXPECT_GE(m.valor, 0.0);
    (m.etiquetas.at("empresa") == "ACME" ? pasos_acme : pasos_beta).insert(m.etiquetas.at("paso"));
  }
  EXPECT_EQ(pasos_acme, (std::set<std::string>{"fuera_de_linea", "validacion", "respaldo", "en_linea"}));
  EXPECT_EQ(pasos_beta, (std::set<std::string>{"fuera_de_linea", "validacion", "respaldo", "restauracion",
                                               "validacion_final", "en_linea"}));
  const auto tam = [&](const std::string& e, const std::string& momento) {
    return valor(ms, "sanabase_company_database_size_bytes", {{"empresa", e}, {"momento", momento}});
  };
  EXPECT_EQ(tam("BETA", "antes"),
            static_cast<double>(fs::file_size(c.datos.ruta() + "/BETA_ANT_TEMP_ZTS.fdb")));
  EXPECT_EQ(tam("BETA", "despues"), static_cast<double>(fs::file_size(c.datos.ruta_bd("BETA"))));
  EXPECT_EQ(valor(ms, "sanabase_company_backup_size_bytes", {{"empresa", "BETA"}}),
            static_cast<double>(fs::file_size(c.datos.ruta() + "/Respaldos/BETA_MANTENIMIENTO.fbk")));
  EXPECT_EQ(tam("ACME", "antes"), static_cast<double>(fs::file_size(c.datos.ruta_bd("ACME"))));
  EXPECT_FALSE(tam("ACME", "despues"));
  EXPECT_FALSE(valor(ms, "sanabase_company_backup_size_bytes", {{"empresa", "ACME"}}));

  // What alerts need, from the history: BETA's success and backup; ACME has neither.
  todas_con_datos(ms, c.datos.ruta());
  EXPECT_EQ(valor(ms, "sanabase_run_complete"), 1.0);
  const auto historial = sanabase::leer_historial(c.datos.ruta() + "/Respaldos");
  ASSERT_EQ(historial.size(), 2u);
  ASSERT_EQ(historial[1].empresa, "BETA");
  EXPECT_EQ(valor(ms, "sanabase_company_last_success_timestamp_seconds", {{"empresa", "BETA"}}),
            static_cast<double>(historial[1].fin));
  EXPECT_FALSE(valor(ms, "sanabase_company_last_success_timestamp_seconds", {{"empresa", "ACME"}}));
  EXPECT_EQ(valor(ms, "sanabase_company_backups_kept", {{"empresa", "BETA"}}), 1.0);
  EXPECT_FALSE(valor(ms, "sanabase_company_backups_kept", {{"empresa", "ACME"}}));
  // A time, not an age frozen when the file was written: the query computes the age.
  struct stat respaldo;
  ASSERT_EQ(::stat((c.datos.ruta() + "/Respaldos/BETA_MANTENIMIENTO.fbk").c_str(), &respaldo), 0);
  EXPECT_EQ(valor(ms, "sanabase_company_backup_timestamp_seconds", {{"empresa", "BETA"}}),
            static_cast<double>(respaldo.st_mtime));
  EXPECT_FALSE(valor(ms, "sanabase_company_backup_timestamp_seconds", {{"empresa", "ACME"}}));
  EXPECT_EQ(valor(ms, "sanabase_company_in_service", {{"empresa", "ACME"}}), 1.0);
  EXPECT_EQ(valor(ms, "sanabase_company_in_service", {{"empresa", "BETA"}}), 1.0);
}

TEST(Metricas, RunEndedEarlyIsRecordedWithItsStatus) {
  CorridaConMetricas c;
  Resultado r = c.correr(c.aux.ruta() + "/no-hay/gbak");
  EXPECT_EQ(r.status, 3);
  auto ms = parsear(leer_archivo(c.metricas()));
  EXPECT_EQ(valor(ms, "sanabase_run_exit_status"), 3.0);
  EXPECT_EQ(valor(ms, "sanabase_run_complete"), 0.0);
  EXPECT_FALSE(valor(ms, "sanabase_company_success", {{"empresa", "ACME"}}));

  // After a good night, a run the server refuses (a wrong SYSDBA password) reaches no company: every
  // company's series stays as the good night left it, so its alerts keep firing or keep quiet.
  r = c.correr(c.aux.ruta() + "/bin/gbak");
  ASSERT_EQ(r.status, 0) << r.salida;
  const std::string buena = leer_archivo(c.metricas());
  std::string creds = leer_archivo(kCreds);
  creds.replace(creds.find("ISC_PASSWORD="), std::string("ISC_PASSWORD=").size(), "ISC_PASSWORD=equivocada");
  escribir_archivo(c.aux.ruta() + "/creds", creds);
  r = c.correr(c.aux.ruta() + "/bin/gbak", c.aux.ruta() + "/creds");
  EXPECT_EQ(r.status, 3) << r.salida;
  const std::string texto = leer_archivo(c.metricas());
  ms = parsear(texto);
  todas_con_datos(ms, c.datos.ruta());
  EXPECT_EQ(valor(ms, "sanabase_run_exit_status"), 3.0);
  EXPECT_EQ(valor(ms, "sanabase_run_complete"), 0.0);
  std::size_t de_empresas = 0;
  for (const auto& m : parsear(buena)) {
    if (m.nombre.rfind("sanabase_company_", 0) != 0) continue;
    ++de_empresas;
    EXPECT_EQ(valor(ms, m.nombre, m.etiquetas), m.valor) << m.nombre;
  }
  EXPECT_GE(de_empresas, 20u);
  EXPECT_EQ(valor(ms, "sanabase_company_success", {{"empresa", "BETA"}}), 1.0);
  EXPECT_TRUE(valor(ms, "sanabase_company_last_success_timestamp_seconds", {{"empresa", "ACME"}}));
}

// One file per data folder: an earlier version's shared file gives up this folder's series and goes
// with the last of them; a run that cannot read its configuration, or names no folder, says so in the
// configuration's own file, which the next good run removes, so no alert outlives the typo.
TEST(Metricas, EachDataFolderHasItsFileAndATyposFileGoesWithTheNextGoodRun) {
  CorridaConMetricas c;
  const std::string gbak = c.aux.ruta() + "/bin/gbak";
  const std::string propia = "sanabase_run_complete{datos=\"" + c.datos.ruta() + "\"} 0\n";
  escribir_archivo(c.ajuste(), "# TYPE sanabase_run_complete gauge\n" + propia +
                                   "sanabase_run_complete{datos=\"/otra\"} 1\nsanabase_run_complete 0\n");
  ASSERT_EQ(c.correr(gbak).status, 0);
  EXPECT_EQ(leer_archivo(c.ajuste()),
            "# TYPE sanabase_run_complete gauge\nsanabase_run_complete{datos=\"/otra\"} 1\n");
  escribir_archivo(c.ajuste(), propia);
  ASSERT_EQ(c.correr(gbak).status, 0);
  EXPECT_FALSE(fs::exists(c.ajuste()));
  std::string buena = leer_archivo(c.metricas());
  EXPECT_EQ(valor(parsear(buena), "sanabase_run_complete", {{"datos", c.datos.ruta()}}), 1.0);

  const std::string de_la_configuracion = sanabase::archivo_metricas_de_configuracion(c.ajuste(), c.conf());
  EXPECT_EQ(de_la_configuracion,
            c.aux.ruta() + "/prom/sanabase-configuracion_" + sanabase::nombre_de_ruta(c.conf()) + ".prom");
  for (const std::string& conex : {std::string(), "RUTA_CONEX=" + c.datos.ruta() + "-no-hay\n"}) {
    SCOPED_TRACE(conex);
    EXPECT_EQ(c.correr(gbak, kCreds, conex).status, 3);
    const std::string texto = leer_archivo(de_la_configuracion);
    const auto ms = parsear(texto);
    EXPECT_EQ(valor(ms, "sanabase_run_complete", {{"configuracion", c.conf()}}), 0.0) << texto;
    EXPECT_EQ(valor(ms, "sanabase_run_exit_status", {{"configuracion", c.conf()}}), 3.0) << texto;
    for (const auto& m : ms) EXPECT_FALSE(m.etiquetas.count("datos")) << m.nombre;
    EXPECT_EQ(std::system(("promtool check metrics < '" + de_la_configuracion + "'").c_str()), 0);
    // The data folder's file is as the good run left it.
    EXPECT_EQ(leer_archivo(c.metricas()), buena);
    ASSERT_EQ(c.correr(gbak).status, 0);
    EXPECT_FALSE(fs::exists(de_la_configuracion));
    EXPECT_EQ(std::distance(fs::directory_iterator(c.aux.ruta() + "/prom"), fs::directory_iterator()), 1);
    buena = leer_archivo(c.metricas());
  }
}

// The alert rules the guide recommends, and the text they read, as Prometheus' own tool sees them.
TEST(Metricas, ExampleAlertRulesAndTextPassPromtool) {
  // scripts/install-deps installs it: a missing promtool is a broken set-up, not a reason to skip.
  ASSERT_EQ(std::system("command -v promtool >/dev/null 2>&1"), 0) << "promtool no está instalado";
  const std::string reglas = std::string(SANABASE_TESTS_DIR) + "/../examples/sanabase.rules.yml";
  EXPECT_EQ(std::system(("promtool check rules '" + reglas + "'").c_str()), 0);
  // Each alert fires when it should and not on a blip (the cases are in the file).
  const std::string pruebas = std::string(SANABASE_TESTS_DIR) + "/ejecucion/sanabase.rules.test.yml";
  EXPECT_EQ(std::system(("promtool test rules '" + pruebas + "' >/dev/null").c_str()), 0);
  sanabase::MetricasCorrida m;
  m.datos = "/srv/datos";
  m.empresas.push_back({"ACME", true, {{"respaldo", 1.5}}, 100, 90, 40, true, true, 1700000000, 60, 2});
  CarpetaTemporal dir;
  escribir_archivo(dir.ruta() + "/m.prom", sanabase::texto_metricas(m));
  EXPECT_EQ(std::system(("promtool check metrics < '" + dir.ruta() + "/m.prom'").c_str()), 0);
  const sanabase::MetricasVerificacion v{
      "/srv/datos", 1700000000, 2, {{"ACME", 4, 1, 0, 0, 1, false}, {"BETA", 0, 0, 0, 0, 0, true}}};
  escribir_archivo(dir.ruta() + "/v.prom", sanabase::texto_metricas_verificacion(v));
  EXPECT_EQ(std::system(("promtool check metrics < '" + dir.ruta() + "/v.prom'").c_str()), 0);
}
