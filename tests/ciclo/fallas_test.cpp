// Faults at each step of a cycle, one company at a time or two: whole runs against the real server,
// with the real gbak and gfix behind the wrapper that injects the fault. One row per case, all
// checked by one checker; a row is the runs of the case and what each must show.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "corrida.h"
#include "fb_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;

namespace {

// What a run shows. Its texts may hold {d} (the data folder) and {b} (the tools' folder).
struct Esperado {
  int status = 0;
  std::string salida;                  // the whole output, and the log; empty: not stated
  bool como_la_anterior = false;       // the output, and the log, are the previous run's output
  std::string comienzo;                // how the output begins, a cycle's identity written {ciclo}
  std::vector<std::string> con;        // texts in the output
  std::vector<std::string> sin;        // texts not in the output
  std::vector<std::string> en_bloque;  // texts in the block of the company with the fault
  std::string pasos;                   // the tool steps in the order they ran; empty: not stated
  bool bloques_en_orden = false;       // one block per company, in the list's order
  int maximo_a_la_vez = 0;             // the most cycles under way at once; 0: not stated
  // Afterwards: these companies in normal service with every row they had, ...
  std::vector<std::string> en_servicio;
  bool sin_diario = false;               // ... with no journal ...
  bool sin_restaurada = false;           // ... and no unvalidated restore.
  std::vector<std::string> archivadas;   // their original kept as <empresa>_ANT_TEMP_ZTS.fdb
  std::vector<std::string> sin_archivo;  // no such file
};

struct Corrida {
  std::string acciones;  // the wrapper's faults, "<paso> <accion> [<empresa>]" a line; empty: none
  int a_la_vez = 1;      // 1: the default, one company after another
  Esperado esperado;
};

struct Caso {
  std::string nombre;  // the test's name
  std::vector<std::string> empresas;
  int filas = 500;
  std::string con_falla = "ACME";  // the company the fault hits
  // A restore killed in its client goes on in the server: the next run must wait for it itself.
  bool esperar_huerfano = true;
  std::vector<Corrida> corridas;
};

const std::vector<std::string> kSola = {"ACME"};
const std::vector<std::string> kDos = {"ACME", "BETA"};
const std::vector<std::string> kCuatro = {"ACME", "BETA", "GAMMA", "DELTA"};

const std::string kResumenFallo =
    "0 bases de datos se optimizaron correctamente.\n1 bases de datos no se optimizaron por errores.\n";
const std::string kSenal = "\n  El proceso fue interrumpido por la señal SIGTERM.\n";
const std::string kInterrumpido = "  Se encontró un mantenimiento interrumpido de ACME: ";

// A company's journal and unvalidated restore, when a run must leave neither.
enum class Restos { sin_comprobar, sin_diario, ninguno };

// These companies in normal service with every row they had, and what else they must not have.
Esperado en_servicio(Esperado x, const std::vector<std::string>& empresas, Restos restos) {
  x.en_servicio = empresas;
  x.sin_diario = restos != Restos::sin_comprobar;
  x.sin_restaurada = restos == Restos::ninguno;
  return x;
}

Esperado con_status(int status) {
  Esperado x;
  x.status = status;
  return x;
}

Esperado con_textos(int status, const std::vector<std::string>& con,
                    const std::vector<std::string>& sin = {}) {
  Esperado x = con_status(status);
  x.con = con;
  x.sin = sin;
  return x;
}

Caso caso(const std::string& nombre, const std::vector<std::string>& empresas, int filas,
          std::vector<Corrida> corridas) {
  return {nombre, empresas, filas, "ACME", true, std::move(corridas)};
}

// ACME alone, a step fails: the original goes back in service and the log is the block as it stood.
// The closing step acts on the archived file; its failure ends the run without a summary.
Caso falla_sola(const std::string& paso, const std::string& bloque, const std::string& pasos) {
  const bool fin = paso == "online";
  Esperado x = con_status(fin ? 3 : 0);
  x.salida = "Optimización de ACME:\n" + bloque + (fin ? "" : "\n" + kResumenFallo);
  x.pasos = pasos;
  return caso("Falla_" + paso + "_sola", kSola, 500,
              {{paso + " fallar\n", 1, en_servicio(x, kSola, Restos::sin_comprobar)}});
}

// ACME alone, the program dies; the next run puts the database back (`linea` says how) and completes.
Caso muerte_sola(const std::string& paso, const std::string& accion, const std::string& linea) {
  Esperado siguiente = con_textos(0, {"1 bases de datos se optimizaron correctamente.\n"});
  siguiente.comienzo = "Optimización de ACME:\n" + kInterrumpido + linea;
  Caso c = caso("Muerte_" + paso + "_" + accion + "_sola", kSola, 20000,
                {{paso + " " + accion + "\n", 1, con_status(128 + 9)},
                 {"", 1, en_servicio(siguiente, kSola, Restos::ninguno)}});
  c.esperar_huerfano = paso != "restauracion";
  return c;
}

// ACME then BETA, SIGTERM in ACME's cycle: the run ends there with ACME in place.
Caso senal_antes_de_beta(const std::string& paso, const std::string& accion) {
  return caso(
      "Senal_" + paso + "_" + accion + "_antes_de_BETA", kDos, 20000,
      {{paso + " " + accion + "\n", 1,
        en_servicio(con_textos(3, {kSenal}, {"Optimización de BETA"}), {"ACME"}, Restos::sin_diario)}});
}

// A failure at a step of BETA's cycle gives, two at a time, the very log that one at a time gives,
// and leaves the other three companies maintained.
Caso falla_de_beta_entre_cuatro(const std::string& paso) {
  const std::string falla = paso + " fallar BETA\n";
  Esperado dos = en_servicio(con_status(0), kCuatro, Restos::ninguno);
  dos.como_la_anterior = true;
  dos.maximo_a_la_vez = 2;
  dos.archivadas = {"ACME", "GAMMA", "DELTA"};
  Caso c = caso("Falla_" + paso + "_de_BETA_entre_cuatro_dos_a_la_vez", kCuatro, 500,
                {{falla, 1,
                  con_textos(0, {"falla inyectada en " + paso,
                                 "3 bases de datos se optimizaron correctamente.\n"
                                 "1 bases de datos no se optimizaron por errores.\n"})},
                 {falla, 2, dos}});
  c.con_falla = "BETA";
  return c;
}

// SIGTERM at a step of ACME's cycle with BETA's running beside it: both end in service with their
// rows and no journal, and the next run completes both.
Caso senal_junto_a_beta(const std::string& paso, const std::string& accion) {
  Esperado senal = en_servicio(con_textos(3, {kSenal}), kDos, Restos::sin_diario);
  senal.bloques_en_orden = true;
  return caso("Senal_" + paso + "_" + accion + "_junto_a_BETA", kDos, 20000,
              {{paso + " " + accion + " ACME\n", 2, senal},
               {"", 2,
                en_servicio(con_textos(0, {"2 bases de datos se optimizaron correctamente.\n"}), kDos,
                            Restos::ninguno)}});
}

// The program dies at a step of ACME's cycle with BETA's running beside it; the next run recovers
// both journals and completes both.
Caso muerte_junto_a_beta(const std::string& paso, const std::string& accion) {
  Esperado siguiente = en_servicio(con_textos(0, {"Optimización de ACME:\n" + kInterrumpido,
                                                  "2 bases de datos se optimizaron correctamente.\n"}),
                                   kDos, Restos::ninguno);
  siguiente.bloques_en_orden = true;
  Caso c = caso("Muerte_" + paso + "_" + accion + "_junto_a_BETA", kDos, 20000,
                {{paso + " " + accion + " ACME\n", 2, con_status(128 + 9)}, {"", 2, siguiente}});
  c.esperar_huerfano = paso != "restauracion";
  return c;
}

// What a failure ends, one row per line of the guide's list: ACME and BETA, the fault in ACME. A
// failure that ends the company leaves ACME in service with its data and BETA optimized.
Caso termina_la_empresa(const std::string& nombre, const std::string& acciones, const std::string& texto) {
  Esperado x = en_servicio(con_textos(0, {"\n1 bases de datos se optimizaron correctamente.\n"
                                          "1 bases de datos no se optimizaron por errores.\n",
                                          "Optimización de BETA"}),
                           kDos, Restos::sin_diario);
  x.en_bloque = {texto};
  x.sin_archivo = {"ACME"};
  return caso("Alcance_empresa_" + nombre, kDos, 500, {{acciones, 1, x}});
}

// One that ends the run stops before BETA, and the next run completes both.
Caso termina_la_corrida(const std::string& nombre, const std::string& acciones, const std::string& texto) {
  Esperado fin = con_textos(3, {}, {"Optimización de BETA", "bases de datos se optimizaron"});
  if (!texto.empty()) fin.en_bloque = {texto};
  return caso("Alcance_corrida_" + nombre, kDos, 500,
              {{acciones, 1, fin},
               {"", 1,
                en_servicio(con_textos(0, {"\n2 bases de datos se optimizaron correctamente.\n"}), kDos,
                            Restos::sin_comprobar)}});
}

std::vector<Caso> casos() {
  const std::string off = "  Poniendo fuera de línea la base de datos ACME... ";
  const std::string diag = "  Diagnosticando base de datos ACME... ";
  const std::string resp = "  Respaldando la base de datos ACME... ";
  const std::string mov =
      "  Moviendo la base de datos {d}/ACME.fdb original al archivo {d}/ACME_ANT_TEMP_ZTS.fdb... ok\n";
  const std::string rest = "  Restaurando respaldo de base de datos ACME... ";
  const std::string hasta_online = "offline\nvalidacion1\nrespaldo\nrestauracion\nvalidacion2\nonline\n";
  std::vector<Caso> c = {
      falla_sola(
          "offline",
          off + "\n  *** Se presentó un error al poner fuera de línea ACME: falla inyectada en offline\n\n",
          "offline\n"),
      falla_sola("validacion1",
                 off + "ok\n" + diag +
                     "\n  *** Se presentó un error al diagnosticar la base de datos ACME: falla inyectada en "
                     "validacion1\n\n",
                 "offline\nvalidacion1\nonline\n"),
      falla_sola(
          "respaldo",
          off + "ok\n" + diag + "ok\n" + resp +
              "\n  *** Ocurrió un error al respaldar la base de datos ACME: falla inyectada en respaldo\n\n",
          "offline\nvalidacion1\nrespaldo\nonline\n"),
      falla_sola("restauracion",
                 off + "ok\n" + diag + "ok\n" + resp + "ok\n" + mov + rest +
                     "\n  *** Ocurrió un error al restaurar la base de datos ACME: falla inyectada en "
                     "restauracion\n\n",
                 "offline\nvalidacion1\nrespaldo\nrestauracion\nonline\n"),
      falla_sola("validacion2",
                 off + "ok\n" + diag + "ok\n" + resp + "ok\n" + mov + rest + "ok\n" + diag +
                     "\n  *** Se presentó un error al diagnosticar la base de datos ACME: falla inyectada en "
                     "validacion2\n\n",
                 hasta_online),
      falla_sola("online",
                 off + "ok\n" + diag + "ok\n" + resp + "ok\n" + mov + rest + "ok\n" + diag + "ok\n" +
                     "El proceso de optimización terminó correctamente.\nNota: se respaldó la base de datos "
                     "original en el archivo {d}/ACME_ANT_TEMP_ZTS.fdb.Puede eliminarlo cuando ya no lo "
                     "necesite.\n\n" +
                     "\n  *** Se presentó un error al poner en línea la base de datos respaldada: falla "
                     "inyectada en online\n\n",
                 hasta_online),
  };
  // The original is set aside before its backup, and the restore keeps a hidden name until it has
  // validated: up to then the original is what comes back.
  const std::string en_linea_bd = "se puso de nuevo en línea la base de datos {d}/ACME.fdb.\n";
  const std::string restituida =
      "se restituyó la base de datos original desde el archivo {d}/.ACME_ANT_TEMP_ZTS.{ciclo}.fdb.\n";
  const std::string en_linea_anterior =
      "se puso de nuevo en línea la base de datos anterior {d}/ACME_ANT_TEMP_ZTS.fdb.\n";
  for (const Caso& m : {
           muerte_sola("offline", "kill9_despues", en_linea_bd),
           muerte_sola("validacion1", "kill9_antes", en_linea_bd),
           muerte_sola("respaldo", "kill9_antes", restituida),
           muerte_sola("restauracion", "kill9_solo", restituida),
           muerte_sola("restauracion", "kill9_antes", restituida),
           muerte_sola("validacion2", "kill9_antes", restituida),
           muerte_sola("online", "kill9_solo", en_linea_anterior),
       }) {
    c.push_back(m);
  }
  // SIGTERM at each point of a cycle: after the offline step, and as each later step starts.
  const std::pair<const char*, const char*> senales[] = {
      {"offline", "term_despues"},    {"validacion1", "term_antes"}, {"respaldo", "term_antes"},
      {"restauracion", "term_antes"}, {"validacion2", "term_antes"}, {"online", "term_antes"},
  };
  for (const auto& [paso, accion] : senales) c.push_back(senal_antes_de_beta(paso, accion));
  for (const auto& [paso, accion] : senales) c.push_back(senal_junto_a_beta(paso, accion));
  for (const char* paso : {"offline", "validacion1", "respaldo", "restauracion", "validacion2"}) {
    c.push_back(falla_de_beta_entre_cuatro(paso));
  }
  for (const auto& [paso, accion] : std::initializer_list<std::pair<const char*, const char*>>{
           {"validacion1", "kill9_antes"},
           {"respaldo", "kill9_antes"},
           {"restauracion", "kill9_solo"},
           {"validacion2", "kill9_antes"},
           {"online", "kill9_solo"},
       }) {
    c.push_back(muerte_junto_a_beta(paso, accion));
  }
  c.push_back(termina_la_empresa("un_paso_falla", "respaldo fallar\n", "falla inyectada en respaldo"));
  c.push_back(termina_la_empresa(
      "un_archivo_no_se_renombra", "validacion1 solo_lectura_despues\nonline lectura_escritura_antes\n",
      "No fue posible renombrar el archivo {d}/ACME.fdb a {d}/.ACME_ANT_TEMP_ZTS."));
  c.push_back(termina_la_empresa("la_herramienta_no_inicia", "validacion1 quitar_gbak\nonline reponer_gbak\n",
                                 "No fue posible iniciar la herramienta \"{b}/gbak\""));
  // The backup's SHA-256 is read beside the restore; without it the restore never takes the name.
  c.push_back(termina_la_empresa("el_respaldo_no_se_puede_leer", "respaldo enlazar_salida_despues\n",
                                 "Ocurrió un error al respaldar la base de datos ACME: No fue posible abrir "
                                 "el archivo {d}/Respaldos/ACME_MANTENIMIENTO.fbk"));
  c.push_back(termina_la_empresa("salida_que_no_es_UTF8", "respaldo fallar_sin_utf8\n", "UTF-8"));
  c.push_back(termina_la_corrida("una_senal", "respaldo term_antes\n",
                                 "El proceso fue interrumpido por la señal SIGTERM."));
  c.push_back(termina_la_corrida("el_log_no_admite_otra_linea", "validacion1 limitar_log\n", ""));
  c.push_back(termina_la_corrida("la_puesta_en_linea_falla", "respaldo fallar\nonline fallar\n",
                                 "falla inyectada en online"));
  return c;
}

// The block of `empresa` in a log: from its heading to the next company's, or to the end.
std::string bloque_de(const std::string& log, const std::string& empresa) {
  const auto inicio = log.find("Optimización de " + empresa + ":");
  if (inicio == std::string::npos) return "";
  const auto fin = log.find("\nOptimización de ", inicio + 1);
  return log.substr(inicio, fin == std::string::npos ? std::string::npos : fin + 1 - inicio);
}

// A row in a test's listing: its name.
void PrintTo(const Caso& c, std::ostream* os) {
  *os << c.nombre;
}

class Falla : public ::testing::TestWithParam<Caso> {};

TEST_P(Falla, EachRunShowsWhatItsRowSays) {
  const Caso& c = GetParam();
  Ejecucion e(c.empresas, c.empresas, c.filas);
  const std::string d = e.datos().ruta();
  const auto con_rutas = [&](const std::string& t) { return reemplazar(reemplazar_d(t, d), "{b}", e.bin()); };
  const auto antes = huellas(d, c.empresas);
  std::string seleccion;
  for (const std::string& empresa : c.empresas) seleccion += (seleccion.empty() ? "" : ",") + empresa;
  escribir_archivo(e.bin() + "/solo_lectura", d);
  Resultado anterior;
  for (std::size_t i = 0; i < c.corridas.size(); ++i) {
    const Corrida& corrida = c.corridas[i];
    const Esperado& x = corrida.esperado;
    SCOPED_TRACE("corrida " + std::to_string(i + 1));
    if (i > 0) {
      if (c.esperar_huerfano) e.esperar_huerfano();
      for (const char* f : {"accion", "pasos", "pasos_empresas"}) fs::remove(e.bin() + "/" + f);
    }
    if (!corrida.acciones.empty()) escribir_archivo(e.bin() + "/accion", corrida.acciones);
    // One at a time is the default, left unset.
    const auto entorno = corrida.a_la_vez == 1 ? std::vector<std::string>{} : a_la_vez(corrida.a_la_vez);
    const Resultado r = e.correr(seleccion, "EM", kCreds, entorno);

    EXPECT_EQ(r.status, x.status) << r.salida;
    if (!x.salida.empty()) {
      EXPECT_EQ(r.salida, con_rutas(x.salida));
      EXPECT_EQ(e.log(), con_rutas(x.salida));
    }
    if (x.como_la_anterior) {
      EXPECT_EQ(r.salida, anterior.salida);
      EXPECT_EQ(e.log(), anterior.salida);
    }
    if (!x.comienzo.empty()) {
      EXPECT_EQ(sin_ciclo(r.salida).rfind(con_rutas(x.comienzo), 0), 0u) << r.salida;
    }
    for (const std::string& t : x.con) EXPECT_TRUE(contiene(r.salida, con_rutas(t))) << r.salida;
    for (const std::string& t : x.sin) EXPECT_FALSE(contiene(r.salida, con_rutas(t))) << r.salida;
    for (const std::string& t : x.en_bloque) {
      EXPECT_TRUE(contiene(bloque_de(r.salida, c.con_falla), con_rutas(t))) << r.salida;
    }
    if (!x.pasos.empty()) {
      EXPECT_EQ(e.pasos(), x.pasos);
    }
    if (x.bloques_en_orden) {
      EXPECT_EQ(orden_de_bloques(r.salida), c.empresas) << r.salida;
    }
    if (x.maximo_a_la_vez != 0) {
      EXPECT_EQ(maximo_a_la_vez(leer_si_existe(e.bin() + "/pasos_empresas")), x.maximo_a_la_vez);
    }
    for (const std::string& empresa : x.en_servicio) {
      SCOPED_TRACE(empresa);
      const std::string bd = d + "/" + empresa + ".fdb";
      EXPECT_TRUE(en_linea(bd));
      EXPECT_EQ(huella_datos(bd), antes.at(empresa));
      if (x.sin_diario) {
        EXPECT_FALSE(fs::exists(diario_de(d, empresa)));
      }
      if (x.sin_restaurada) {
        EXPECT_FALSE(fs::exists(d + "/" + empresa + "_RESTAURADA_TEMP_ZTS.fdb"));
      }
    }
    for (const std::string& empresa : x.archivadas) {
      EXPECT_TRUE(fs::is_regular_file(d + "/" + empresa + "_ANT_TEMP_ZTS.fdb")) << empresa;
    }
    for (const std::string& empresa : x.sin_archivo) {
      EXPECT_FALSE(fs::exists(d + "/" + empresa + "_ANT_TEMP_ZTS.fdb")) << empresa;
    }
    anterior = r;
  }
}

INSTANTIATE_TEST_SUITE_P(EnCadaPaso, Falla, ::testing::ValuesIn(casos()),
                         [](const ::testing::TestParamInfo<Caso>& i) { return i.param.nombre; });

}  // namespace
