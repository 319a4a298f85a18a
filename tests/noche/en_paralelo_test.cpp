// Companies maintained side by side (PARALLEL_COMPANIES): whole runs against the real server, with
// the real gbak and gfix behind the fault wrapper, which can aim a fault at one company.
#include "noche/en_paralelo.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "ciclo/turno_respaldo.h"
#include "corrida.h"
#include "fb_fixture.h"
#include "sesiones_erp.h"
#include "test_util.h"
#include "util/senales.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kCuatro = {"ACME", "BETA", "GAMMA", "DELTA"};
const std::string kSeleccion = "ACME,BETA,GAMMA,DELTA";

// Whether two of the backups the tool wrapper timed ("<empresa> <start> <end>" a line) overlapped.
bool respaldos_traslapados(const std::string& respaldos) {
  std::istringstream lineas(respaldos);
  std::vector<std::pair<long long, long long>> tramos;
  std::string empresa;
  long long inicio, fin;
  while (lineas >> empresa >> inicio >> fin) tramos.emplace_back(inicio, fin);
  std::sort(tramos.begin(), tramos.end());
  for (std::size_t i = 1; i < tramos.size(); ++i) {
    if (tramos[i].first < tramos[i - 1].second) return true;
  }
  return false;
}

}  // namespace

TEST(EnParalelo, FourCompaniesTwoAtATimeWriteWholeBlocksInListOrder) {
  Ejecucion e(kCuatro, kCuatro, 3000);
  const std::string d = e.datos().ruta();
  const auto antes = huellas(d, kCuatro);
  const std::string metricas = e.aux() + "/sanabase.prom";
  escribir_archivo(e.bin() + "/medir_respaldos", "");

  Resultado r = e.correr(kSeleccion, "EM", kCreds, a_la_vez(2, {"SANABASE_METRICS_FILE=" + metricas}));
  EXPECT_EQ(r.status, 0) << r.salida;
  std::string esperado;
  for (const std::string& empresa : kCuatro) esperado += bloque_correcto(d, empresa);
  esperado += "4 bases de datos se optimizaron correctamente.\n";
  EXPECT_EQ(r.salida, esperado);
  EXPECT_EQ(e.log(), esperado);
  // Two cycles were under way side by side, never three.
  EXPECT_EQ(maximo_a_la_vez(leer_archivo(e.bin() + "/pasos_empresas")), 2)
      << leer_archivo(e.bin() + "/pasos_empresas");
  // But never two backups at once: in one server process they slow each other down.
  const std::string respaldos = leer_archivo(e.bin() + "/respaldos");
  EXPECT_EQ(std::count(respaldos.begin(), respaldos.end(), '\n'), 4) << respaldos;
  EXPECT_FALSE(respaldos_traslapados(respaldos)) << respaldos;

  todas_en_servicio(d, antes);
  for (const std::string& empresa : kCuatro) {
    SCOPED_TRACE(empresa);
    EXPECT_TRUE(en_linea(d + "/" + empresa + "_ANT_TEMP_ZTS.fdb"));
    EXPECT_EQ(huella_datos(d + "/" + empresa + "_ANT_TEMP_ZTS.fdb"), antes.at(empresa));
  }
  // Each company's steps are its own in the metrics, and the run's wall time is there.
  const std::string prom = leer_archivo(metricas_de(metricas, e.ruta_datos()));
  for (const std::string& empresa : kCuatro) {
    EXPECT_TRUE(contiene(sin_datos(prom), "sanabase_company_success{empresa=\"" + empresa + "\"} 1\n"))
        << prom;
    EXPECT_TRUE(contiene(sin_datos(prom), "sanabase_company_step_duration_seconds{empresa=\"" + empresa +
                                              "\",paso=\"validacion_final\"} "))
        << prom;
  }
  EXPECT_TRUE(contiene(sin_datos(prom), "\nsanabase_run_duration_seconds ")) << prom;
  // The history has one record per company.
  const std::string historial = leer_archivo(d + "/Respaldos/HISTORIAL_MANTENIMIENTO.jsonl");
  // One record per cycle at its end (each also wrote one before its backup took the name).
  std::size_t finales = 0;
  for (std::size_t p = historial.find("\"duracion\""); p != std::string::npos;
       p = historial.find("\"duracion\"", p + 1))
    ++finales;
  EXPECT_EQ(finales, 4u) << historial;
}

// A failure that ends the run (the closing online step of ACME) starts no new cycle; the cycle
// running beside it ends normally and its block is whole; the report ends the log.
TEST(EnParalelo, AFailureThatEndsTheRunLetsTheRunningCycleFinish) {
  Ejecucion e(kCuatro, kCuatro);
  const std::string d = e.datos().ruta();
  const auto antes = huellas(d, kCuatro);
  e.inyectar("online", "fallar ACME");
  Resultado r = e.correr(kSeleccion, "EM", kCreds, a_la_vez(2));
  EXPECT_EQ(r.status, 3) << r.salida;
  const std::string informe =
      "\n  *** Se presentó un error al poner en línea la base de datos respaldada: falla inyectada en "
      "online\n\n";
  ASSERT_GE(r.salida.size(), informe.size());
  EXPECT_EQ(r.salida.substr(r.salida.size() - informe.size()), informe) << r.salida;
  EXPECT_EQ(r.salida.rfind(bloque_correcto(d, "ACME") + informe, 0), 0u) << r.salida;
  EXPECT_FALSE(contiene(r.salida, "bases de datos se optimizaron")) << r.salida;
  const auto orden = orden_de_bloques(r.salida);
  ASSERT_GE(orden.size(), 2u) << r.salida;
  EXPECT_EQ(orden[1], "BETA");
  EXPECT_TRUE(contiene(r.salida, bloque_correcto(d, "BETA"))) << r.salida;
  EXPECT_EQ(e.log(), r.salida);
  // ACME's journal keeps the online step for the next run, which completes every company.
  EXPECT_TRUE(fs::exists(diario_de(d, "ACME")));
  r = e.correr(kSeleccion, "EM", kCreds, a_la_vez(2));
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "4 bases de datos se optimizaron correctamente.\n")) << r.salida;
  todas_en_servicio(d, antes);
}

// SIGTERM in the middle of a run two at a time: each running cycle is stopped as one is alone, every
// company is back in service with every row, and the next run completes.
TEST(EnParalelo, SigtermMidRunLeavesEveryCompanyInServiceAndTheNextRunCompletes) {
  Ejecucion e(kCuatro, kCuatro, 20000);
  const std::string d = e.datos().ruta();
  const auto antes = huellas(d, kCuatro);
  e.inyectar("restauracion", "term_durante ACME");
  Resultado r = e.correr(kSeleccion, "EM", kCreds, a_la_vez(2));
  EXPECT_EQ(r.status, 3) << r.salida;
  const std::string senal = "  El proceso fue interrumpido por la señal SIGTERM.\n";
  EXPECT_EQ(r.salida.substr(r.salida.size() - senal.size() - 1), "\n" + senal) << r.salida;
  const auto orden = orden_de_bloques(r.salida);
  ASSERT_GE(orden.size(), 2u) << r.salida;
  EXPECT_EQ(orden[0], "ACME");
  EXPECT_EQ(orden[1], "BETA");
  // ACME's block ends with the reason and an empty line, as a block does, before BETA's begins.
  EXPECT_TRUE(contiene(r.salida, "\n" + senal + "\nOptimización de BETA:\n")) << r.salida;
  EXPECT_FALSE(contiene(r.salida, "bases de datos se optimizaron")) << r.salida;
  EXPECT_EQ(e.log(), r.salida);
  todas_en_servicio(d, antes, false);

  r = e.correr(kSeleccion, "EM", kCreds, a_la_vez(2));
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "4 bases de datos se optimizaron correctamente.\n")) << r.salida;
  EXPECT_EQ(orden_de_bloques(r.salida), kCuatro);
  todas_en_servicio(d, antes);
}

// Two cycles on one small file system: there is room for one at a time only. The second waits for
// the first instead of starting on its space, says so in its block, and both complete.
TEST(EnParalelo, CyclesOnOneFileSystemWaitForTheSumOfTheirSpace) {
  const std::vector<std::string> dos = {"ACME", "BETA"};
  Ejecucion e(dos, dos, 3000);
  CarpetaTemporal montaje;
  const std::string d = montaje.ruta() + "/datos";
  std::uintmax_t ocupado = 0;
  for (const auto& f : fs::recursive_directory_iterator(e.datos().ruta())) {
    if (f.is_regular_file()) ocupado += f.file_size();
  }
  const std::uintmax_t bd = fs::file_size(e.datos().ruta() + "/ACME.fdb");
  // One cycle needs twice its database and the 16 MiB margin; after it, its backup and set-aside
  // original stay. Room for one and what it leaves, not for two at once.
  const std::uintmax_t mb = 1024 * 1024;
  const std::uintmax_t tamano = ocupado + 2 * bd + (2 * bd + 16 * mb) + 8 * mb;
  DiscoPequeno disco(d, std::to_string(tamano / 1024 + 1) + "k");
  ASSERT_TRUE(disco.montado());
  e.mover_datos(d);
  const auto antes = huellas(d, dos);
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(d.c_str(), &vfs), 0);
  const std::uintmax_t libres = vfs.f_bavail * vfs.f_frsize;
  ASSERT_LT(libres, 2 * (2 * bd + 16 * mb)) << "two cycles would fit at once";
  ASSERT_GE(libres, 2 * bd + 16 * mb);

  Resultado r = e.correr("ACME,BETA", "EM", kCreds, a_la_vez(2));
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "2 bases de datos se optimizaron correctamente.\n")) << r.salida;
  EXPECT_TRUE(contiene(r.salida,
                       "Optimización de BETA:\n  El mantenimiento de BETA espera a que otras "
                       "empresas terminen: necesita "))
      << r.salida;
  EXPECT_EQ(maximo_a_la_vez(leer_archivo(e.bin() + "/pasos_empresas")), 1);
  todas_en_servicio(d, antes);
}

// ERP sessions that retry against both companies all through a run two at a time: every row whose
// commit the server confirmed is in its company's database, in service.
TEST(EnParalelo, ErpSessionsOnBothCompaniesKeepEveryCommittedRow) {
  const std::vector<std::string> dos = {"ACME", "BETA"};
  Ejecucion e(dos, dos, 100000);
  const std::string d = e.datos().ruta();
  std::vector<UsuarioErp> usuarios;
  for (const std::string& empresa : dos) usuarios.push_back(usuario_erp_comun(d + "/" + empresa + ".fdb"));
  Resultado r;
  std::thread corrida([&] { r = e.correr("ACME,BETA", "EM", kCreds, a_la_vez(2)); });
  for (int i = 0; i < 1200 && !contiene(e.pasos(), "validacion1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<std::unique_ptr<SesionesErp>> sesiones;
  for (std::size_t i = 0; i < dos.size(); ++i) {
    sesiones.push_back(std::make_unique<SesionesErp>(d + "/" + dos[i] + ".fdb", usuarios[i], 1000000));
  }
  corrida.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  for (auto& s : sesiones) s->detener();
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "2 bases de datos se optimizaron correctamente.\n")) << r.salida;
  EXPECT_EQ(maximo_a_la_vez(leer_archivo(e.bin() + "/pasos_empresas")), 2);
  for (std::size_t i = 0; i < dos.size(); ++i) {
    SCOPED_TRACE(dos[i]);
    const std::string bd = d + "/" + dos[i] + ".fdb";
    const auto confirmadas = sesiones[i]->confirmadas();
    EXPECT_FALSE(confirmadas.empty());
    EXPECT_EQ(filas_faltantes(bd, confirmadas), std::vector<std::int64_t>{});
    EXPECT_TRUE(en_linea(bd));
  }
  // No session reached the other company's database, and no row of one stands in the other's.
  cada_sesion_en_su_empresa({sesiones[0].get(), sesiones[1].get()});
}

TEST(EnParalelo, TheProgressLineShowsEveryRunningCompanyWithinTheWidth) {
  using sanabase::EnCurso;
  struct Caso {
    std::vector<EnCurso> en_curso;
    std::size_t columnas;
    std::string linea;
  };
  const Caso casos[] = {
      {{{"ACME", "respaldo 41 % (1,2 de 3,0 MB), 00:07"}, {"BETA", ""}},
       80,
       "ACME: respaldo 41 % (1,2 de 3,0 MB), 00:07 | BETA"},
      {{{"ACME", ""}, {"BETA", "restauración 5 %"}}, 80, "ACME | BETA: restauración 5 %"},
      // Never as wide as the terminal, so that it never wraps; cut between characters.
      {{{"ACME", "x"}, {"BETA", "y"}}, 10, "ACME: x |"},
      {{{"ÑANDÚ", "ñ"}}, 8, "ÑANDÚ: "},
      {{{"ÑANDÚ", "ñ"}}, 9, "ÑANDÚ: ñ"},
      {{}, 80, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linea);
    EXPECT_EQ(sanabase::linea_en_curso(c.en_curso, c.columnas), c.linea);
  }
}

// A signal ends a wait for the backup turn without taking it, so that the holder's release leaves it
// free for whoever comes next.
TEST(EnParalelo, ASignalEndsTheWaitForTheBackupTurnWithoutTakingIt) {
  using namespace sanabase;
  instalar_manejadores_senales();
  // The received signal is process-wide: no later test may see it.
  struct Olvido {
    ~Olvido() {
      olvidar_senal_recibida();
      vaciar_aviso_senal();
    }
  } olvido;
  // Takes a turn on a thread of its own: whether it was interrupted, once it ends. A thread still
  // waiting when the test ends is left behind rather than waited for.
  const auto tomar_turno = [] {
    auto resultado = std::make_shared<std::promise<bool>>();
    std::thread([resultado] {
      try {
        TurnoDeRespaldo turno;
        resultado->set_value(false);
      } catch (const Interrupcion&) {
        resultado->set_value(true);
      }
    }).detach();
    return resultado->get_future();
  };
  auto ocupado = std::make_unique<TurnoDeRespaldo>();
  std::future<bool> esperando = tomar_turno();
  EXPECT_EQ(esperando.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_EQ(::raise(SIGTERM), 0);
  const bool a_tiempo = esperando.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  olvidar_senal_recibida();
  ocupado.reset();
  ASSERT_TRUE(a_tiempo);
  EXPECT_TRUE(esperando.get());
  std::future<bool> siguiente = tomar_turno();
  ASSERT_EQ(siguiente.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_FALSE(siguiente.get());
}
