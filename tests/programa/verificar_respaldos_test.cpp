// `--verify` on whole runs against the real server: kept backups and copies proven against the
// history, a damaged copy kept aside by the next run, and who may read backups and status files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "corrida.h"
#include "respaldos/historial.h"
#include "respaldos/resumen_sha256.h"
#include "respaldos/verificacion_respaldos.h"
#include "test_util.h"
#include "util/generaciones.h"
#include "util/texto.h"

namespace fs = std::filesystem;
using namespace sanabase;

namespace {

std::string escrito_el(const RegistroHistorial& r) {
  return " (escrito el " + fecha_legible(static_cast<std::time_t>(r.respaldo.escrito)) + ")";
}

// --verify's first line: the counts of files in order (coinciden, no coinciden, ilegibles, sin
// SHA-256 registrado, copias faltantes) and of companies without a backup, with their perfdata.
std::string resumen(const std::string& nivel, std::vector<int> n) {
  int archivos = 0;
  for (int i = 0; i < 5; ++i) archivos += n[i];
  const auto c = [&](int i) { return std::to_string(n[i]); };
  return "SANABASE VERIFY " + nivel + " - " + std::to_string(archivos) + " archivos: coinciden " + c(0) +
         ", no coinciden " + c(1) + ", ilegibles " + c(2) + ", sin SHA-256 registrado " + c(3) +
         ", copias faltantes " + c(4) + ", empresas sin respaldo " + c(5) + " | 'coinciden'=" + c(0) +
         ";;;0 'no_coinciden'=" + c(1) + ";;;0 'ilegibles'=" + c(2) + ";;;0 'sin_registro'=" + c(3) +
         ";;;0 'copias_faltantes'=" + c(4) + ";;;0 'empresas_sin_respaldo'=" + c(5) + ";;;0\n";
}

std::string coincide(const std::string& ruta, const RegistroHistorial& r) {
  return ruta + ": coincide con el SHA-256 registrado" + escrito_el(r) + "\n";
}

std::string no_coincide(const std::string& ruta, const RegistroHistorial& r) {
  return ruta + ": NO COINCIDE con el SHA-256 registrado" + escrito_el(r) + ": se leyó " +
         sha256_de_archivo(ruta) + " en lugar de " + r.respaldo.sha256 + "\n";
}

// The line of `texto` that begins with `inicio`, or empty.
std::string linea_que_empieza(const std::string& texto, const std::string& inicio) {
  for (const std::string& linea : partir(texto, '\n')) {
    if (linea.rfind(inicio, 0) == 0) return linea;
  }
  return "";
}

mode_t modo(const std::string& ruta) {
  struct stat info;
  EXPECT_EQ(::lstat(ruta.c_str(), &info), 0) << ruta;
  return info.st_mode & 07777;
}

// Three generations kept, each copied to `copias`.
std::vector<std::string> tres_generaciones_con_copias_en(const CarpetaTemporal& copias) {
  return {"SANABASE_BACKUPS_KEPT=3", "SANABASE_BACKUP_COPY_DIR=" + copias.ruta()};
}

gid_t grupo(const std::string& ruta) {
  struct stat info;
  EXPECT_EQ(::lstat(ruta.c_str(), &info), 0) << ruta;
  return info.st_gid;
}

}  // namespace

TEST(Verificar, DamagedBackupsAreNamedTheNextRunKeepsADamagedCopyAsideAndModesAreTight) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string r = d + "/Respaldos";
  CarpetaTemporal copias;
  const std::vector<std::string> entorno = tres_generaciones_con_copias_en(copias);
  // A copy folder shared with a monitoring group (and, carelessly, with everyone).
  const gid_t monitoreo = 4242;
  ASSERT_EQ(::chown(copias.ruta().c_str(), static_cast<uid_t>(-1), monitoreo), 0);
  ASSERT_EQ(::chmod(copias.ruta().c_str(), 0777), 0);
  for (int corrida = 0; corrida < 3; ++corrida) {
    ASSERT_EQ(e.correr("ACME", "EM", kCreds, entorno).status, 0) << e.log();
    // Dated names are to the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  const std::string conf = e.configuracion("ACME");
  auto h = leer_historial(r);
  ASSERT_EQ(h.size(), 3u);
  const std::string local = r + "/ACME_MANTENIMIENTO.fbk",
                    copia = copias_de(copias.ruta(), e.datos().ruta()) + "/ACME_MANTENIMIENTO.fbk";
  const auto generacion = [&](const std::string& nuevo, int i) {
    return nombre_generacion(nuevo, static_cast<std::time_t>(h[i].respaldo.escrito));
  };
  // Newest first, local then copies.
  const std::string todos = coincide(local, h[2]) + coincide(generacion(local, 1), h[1]) +
                            coincide(generacion(local, 0), h[0]) + coincide(copia, h[2]) +
                            coincide(generacion(copia, 1), h[1]) + coincide(generacion(copia, 0), h[0]);
  // What it finds also goes to monitoring, in a metrics file of the data folder's own.
  std::vector<std::string> con_metricas = entorno;
  con_metricas.push_back("SANABASE_METRICS_FILE=" + e.aux() + "/sanabase.prom");
  const std::string prom = archivo_metricas_de_verificacion(e.aux() + "/sanabase.prom", d);
  EXPECT_EQ(prom, e.aux() + "/sanabase-verificacion_" + nombre_de_ruta(d) + ".prom");
  const auto medida = [&](const std::string& resultado) {
    return linea_que_empieza(leer_archivo(prom), "sanabase_verify_files{datos=\"" + d +
                                                     "\",empresa=\"ACME\",resultado=\"" + resultado + "\"} ");
  };
  const std::int64_t antes = std::time(nullptr);
  Resultado v = correr_sanabase({"--verify", conf}, con_metricas);
  EXPECT_EQ(v.status, 0) << v.salida;
  EXPECT_TRUE(contiene(medida("coincide"), "} 6")) << leer_archivo(prom);
  EXPECT_TRUE(contiene(medida("no_coincide"), "} 0")) << leer_archivo(prom);
  const std::string hora = linea_que_empieza(leer_archivo(prom), "sanabase_verify_timestamp_seconds{");
  ASSERT_FALSE(hora.empty()) << leer_archivo(prom);
  EXPECT_GE(std::stoll(hora.substr(hora.rfind(' ') + 1)), antes);
  EXPECT_EQ(v.salida, resumen("OK", {6, 0, 0, 0, 0, 0}) + todos);
  auto anotada = leer_verificacion(r);
  ASSERT_TRUE(anotada);
  ASSERT_EQ(anotada->archivos.size(), 6u);
  EXPECT_EQ(anotada->archivos[3].ruta, copia);
  EXPECT_EQ(anotada->archivos[3].resultado, ResultadoArchivo::coincide);

  // Who may read what: the backups the server wrote go to the data folder's group, the copies
  // stay the program's own, and the status files follow the backup folder's group (readable here).
  for (int i : {0, 1}) {
    const std::string g = generacion(local, i);
    EXPECT_EQ(modo(g), 0640u) << g;
    EXPECT_EQ(grupo(g), grupo(d)) << g;
  }
  EXPECT_EQ(modo(local), 0640u);
  EXPECT_EQ(modo(copia), 0600u);
  EXPECT_EQ(modo(generacion(copia, 0)), 0600u);
  // The data folder's own copy folder lets the copy folder's group look in (--status as a
  // monitoring account sees the copies), never write, and no other account in.
  const std::string propias = copias_de(copias.ruta(), d);
  EXPECT_EQ(modo(propias), 0750u);
  EXPECT_EQ(grupo(propias), monitoreo);
  EXPECT_EQ(modo(r + "/" + NOMBRE_HISTORIAL), 0640u);
  EXPECT_EQ(modo(r + "/" + NOMBRE_VERIFICACION), 0640u);

  // Silent damage in a kept local backup, an edit in the copy folder's newest file.
  const std::string danada_local = generacion(local, 1);
  cambiar_un_byte(danada_local, true);
  cambiar_un_byte(copia, false);
  v = correr_sanabase({"--verify", conf}, con_metricas);
  EXPECT_EQ(v.status, 2) << v.salida;
  EXPECT_TRUE(contiene(medida("no_coincide"), "} 2")) << leer_archivo(prom);
  EXPECT_TRUE(contiene(medida("coincide"), "} 4")) << leer_archivo(prom);
  EXPECT_TRUE(contiene(leer_archivo(prom), "sanabase_verify_exit_status{datos=\"" + d + "\"} 2\n"));
  EXPECT_EQ(v.salida, resumen("CRITICAL", {4, 2, 0, 0, 0, 0}) + coincide(local, h[2]) +
                          no_coincide(danada_local, h[1]) + coincide(generacion(local, 0), h[0]) +
                          no_coincide(copia, h[2]) + coincide(generacion(copia, 1), h[1]) +
                          coincide(generacion(copia, 0), h[0]));
  anotada = leer_verificacion(r);
  ASSERT_TRUE(anotada);
  EXPECT_EQ(anotada->archivos[1].resultado, ResultadoArchivo::no_coincide);
  EXPECT_EQ(anotada->archivos[1].sha256_leido, sha256_de_archivo(danada_local));

  // A kept backup an earlier version left readable by everyone is tightened by the next run.
  fs::permissions(danada_local, fs::perms::others_read, fs::perm_options::add);
  const std::string contenido_danado = leer_archivo(copia);
  struct stat copia_danada;
  ASSERT_EQ(::stat(copia.c_str(), &copia_danada), 0);
  Resultado corrida = e.correr("ACME", "EM", kCreds, entorno);
  ASSERT_EQ(corrida.status, 0) << corrida.salida;
  const std::string apartada = copia + ".danado";
  EXPECT_TRUE(
      contiene(corrida.salida, "  *** El respaldo " + copia + " cambió después de escrito el " +
                                   fecha_legible(static_cast<std::time_t>(h[2].respaldo.escrito)) +
                                   ": se modificó el " + fecha_legible(copia_danada.st_mtime) +
                                   " y su SHA-256 es " + sha256_de_archivo(apartada) + " en lugar de " +
                                   h[2].respaldo.sha256 + ". Se apartó como " + apartada +
                                   " y no se guarda como respaldo anterior; revíselo antes de borrarlo.\n"))
      << corrida.salida;
  // Kept aside whole, never counted as a generation; the copy folder keeps the two older copies.
  EXPECT_EQ(leer_archivo(apartada), contenido_danado);
  EXPECT_EQ(generaciones_de(copia), (std::vector<std::string>{generacion(copia, 0), generacion(copia, 1)}));
  EXPECT_FALSE(fs::exists(generacion(copia, 2)));
  // The local newest was untouched: it became a generation as usual.
  EXPECT_TRUE(fs::exists(generacion(local, 2)));
  EXPECT_EQ(modo(danada_local), 0640u);

  // Now: the damaged local one still fails, and the copy of the third run is missing.
  h = leer_historial(r);
  ASSERT_EQ(h.size(), 4u);
  v = correr_sanabase({"--verify", conf}, entorno);
  EXPECT_EQ(v.status, 2) << v.salida;
  EXPECT_EQ(v.salida, resumen("CRITICAL", {5, 1, 0, 0, 1, 0}) + coincide(local, h[3]) +
                          coincide(generacion(local, 2), h[2]) + no_coincide(danada_local, h[1]) +
                          coincide(copia, h[3]) + coincide(generacion(copia, 1), h[1]) +
                          coincide(generacion(copia, 0), h[0]) + generacion(copia, 2) +
                          ": falta la copia del respaldo " + generacion(local, 2) +
                          " que registra el historial" + escrito_el(h[2]) + "\n");

  // The local newest backup grows by a byte: the next run keeps it aside too.
  { std::ofstream(local, std::ios::app) << 'x'; }
  const std::string contenido_local = leer_archivo(local);
  corrida = e.correr("ACME", "EM", kCreds, entorno);
  ASSERT_EQ(corrida.status, 0) << corrida.salida;
  EXPECT_TRUE(contiene(corrida.salida, "  *** El respaldo " + local + " cambió después de escrito el " +
                                           fecha_legible(static_cast<std::time_t>(h[3].respaldo.escrito)) +
                                           ": tiene " + std::to_string(*h[3].tamano_respaldo + 1) +
                                           " bytes en lugar de " + std::to_string(*h[3].tamano_respaldo) +
                                           ". Se apartó como " + local +
                                           ".danado y no se guarda como respaldo anterior; revíselo antes de "
                                           "borrarlo.\n  Moviendo la base de datos"))
      << corrida.salida;
  EXPECT_EQ(leer_archivo(local + ".danado"), contenido_local);
  EXPECT_EQ(modo(local + ".danado"), 0640u);
  EXPECT_FALSE(fs::exists(nombre_generacion(local, static_cast<std::time_t>(h[3].respaldo.escrito))));
}

// Two backups of one company within the same second (two runs, or a run and a restore's safety
// backup): the later rotation finds the dated name taken and shifts by a second; each file, local
// and copied, is still proven against its own record.
TEST(Verificar, TwoBackupsWrittenInOneSecondAreEachProvenAgainstTheirOwnRecord) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string r = d + "/Respaldos";
  CarpetaTemporal copias;
  const std::vector<std::string> entorno = tres_generaciones_con_copias_en(copias);
  const std::string local = r + "/ACME_MANTENIMIENTO.fbk",
                    copia = copias_de(copias.ruta(), d) + "/ACME_MANTENIMIENTO.fbk";
  ASSERT_EQ(e.correr("ACME", "EM", kCreds, entorno).status, 0) << e.log();
  const std::int64_t segundo = leer_historial(r).at(0).respaldo.escrito;
  // The second backup holds another row and, as far as the program can tell, was written in the
  // same second as the first.
  ejecutar_sql(d + "/ACME.fdb", "INSERT INTO DATOS (ID, TEXTO) VALUES (900100, 'segunda')");
  escribir_archivo(e.bin() + "/fecha", std::to_string(segundo) + "\n");
  e.inyectar("respaldo", "fechar_despues");
  ASSERT_EQ(e.correr("ACME", "EM", kCreds, entorno).status, 0) << e.log();
  auto h = leer_historial(r);
  ASSERT_EQ(h.size(), 2u);
  ASSERT_EQ(h[1].respaldo.escrito, segundo);
  ASSERT_NE(h[1].respaldo.sha256, h[0].respaldo.sha256);
  const std::string conf = e.configuracion("ACME");
  const auto fechado = [&](const std::string& nuevo, std::int64_t mas) {
    return nombre_generacion(nuevo, static_cast<std::time_t>(segundo + mas));
  };
  Resultado v = correr_sanabase({"--verify", conf}, entorno);
  EXPECT_EQ(v.status, 0) << v.salida;
  EXPECT_EQ(v.salida, resumen("OK", {4, 0, 0, 0, 0, 0}) + coincide(local, h[1]) +
                          coincide(fechado(local, 0), h[0]) + coincide(copia, h[1]) +
                          coincide(fechado(copia, 0), h[0]));

  // The next run moves the second one aside to the next free second.
  const std::int64_t filas_de_la_segunda = contar_filas(d + "/ACME.fdb");
  ejecutar_sql(d + "/ACME.fdb", "INSERT INTO DATOS (ID, TEXTO) VALUES (900101, 'tercera')");
  ASSERT_EQ(e.correr("ACME", "EM", kCreds, entorno).status, 0) << e.log();
  h = leer_historial(r);
  ASSERT_EQ(h.size(), 3u);
  for (const std::string& nuevo : {local, copia}) {
    EXPECT_EQ(sha256_de_archivo(fechado(nuevo, 0)), h[0].respaldo.sha256) << nuevo;
    EXPECT_EQ(sha256_de_archivo(fechado(nuevo, 1)), h[1].respaldo.sha256) << nuevo;
  }
  v = correr_sanabase({"--verify", conf}, entorno);
  EXPECT_EQ(v.status, 0) << v.salida;
  EXPECT_EQ(v.salida, resumen("OK", {6, 0, 0, 0, 0, 0}) + coincide(local, h[2]) +
                          coincide(fechado(local, 1), h[1]) + coincide(fechado(local, 0), h[0]) +
                          coincide(copia, h[2]) + coincide(fechado(copia, 1), h[1]) +
                          coincide(fechado(copia, 0), h[0]));
  EXPECT_EQ(correr_sanabase({"--status", conf}, entorno).status, 0);
  // --restore proves the shifted file against the second run's record and brings back its rows.
  Resultado restaurada =
      correr_sanabase({"--restore", "--log", e.logs(), "--yes", conf, "ACME", fechado(local, 1)}, entorno);
  EXPECT_EQ(restaurada.status, 0) << restaurada.salida << restaurada.error;
  EXPECT_EQ(contar_filas(d + "/ACME.fdb"), filas_de_la_segunda);
}

TEST(Verificar, AFileWithoutARecordOrAMissingCopyWarnsAndTheStatusFilesFollowTheFolderGroup) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string r = e.datos().ruta() + "/Respaldos";
  CarpetaTemporal copias;
  ASSERT_EQ(e.correr("ACME", "EM", kCreds, {"SANABASE_BACKUP_COPY_DIR=" + copias.ruta()}).status, 0)
      << e.log();
  const std::string conf = e.configuracion("ACME");
  const auto h = leer_historial(r);
  ASSERT_EQ(h.size(), 1u);
  const std::string local = r + "/ACME_MANTENIMIENTO.fbk",
                    copia = copias_de(copias.ruta(), e.datos().ruta()) + "/ACME_MANTENIMIENTO.fbk";
  // An earlier version's backup: a dated name no record gave.
  const std::string antiguo = r + "/ACME_MANTENIMIENTO_20200101_000000.fbk";
  fs::copy_file(local, antiguo);

  struct Caso {
    const char* que;
    std::vector<std::string> entorno;
    int status;
    std::string salida;
  } casos[] = {
      {"sin copia",
       {},
       1,
       resumen("WARNING", {1, 0, 0, 1, 0, 0}) + coincide(local, h[0]) + antiguo +
           ": sin SHA-256 registrado en el historial\n"},
      {"copia borrada",
       {"SANABASE_BACKUP_COPY_DIR=" + copias.ruta()},
       1,
       resumen("WARNING", {1, 0, 0, 1, 1, 0}) + coincide(local, h[0]) + antiguo +
           ": sin SHA-256 registrado en el historial\n" + copia + ": falta la copia del respaldo " + local +
           " que registra el historial" + escrito_el(h[0]) + "\n"},
  };
  fs::remove(copia);
  for (const Caso& c : casos) {
    Resultado v = correr_sanabase({"--verify", conf}, c.entorno);
    EXPECT_EQ(v.status, c.status) << c.que << v.salida;
    EXPECT_EQ(v.salida, c.salida) << c.que;
  }

  // A run at work has given the newest backup its dated name and written the next one, whose record
  // comes at the end of its cycle: not known yet, and not damaged.
  const std::string fechado = nombre_generacion(local, static_cast<std::time_t>(h[0].respaldo.escrito));
  fs::rename(local, fechado);
  escribir_archivo(local, "respaldo en curso\n");
  Resultado v = correr_sanabase({"--verify", conf});
  EXPECT_EQ(v.status, 1) << v.salida;
  EXPECT_EQ(v.salida, resumen("WARNING", {1, 0, 0, 2, 0, 0}) + local +
                          ": sin SHA-256 registrado en el historial\n" + coincide(fechado, h[0]) + antiguo +
                          ": sin SHA-256 registrado en el historial\n");

  // The status files are readable by the backup folder's group only when that group may read it.
  for (const auto& [carpeta, archivo] :
       {std::pair<fs::perms, mode_t>{fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                                     0640},
        {fs::perms::owner_all, 0600}}) {
    fs::permissions(r, carpeta);
    EXPECT_EQ(correr_sanabase({"--verify", conf}).status, 1);
    EXPECT_EQ(modo(r + "/" + NOMBRE_VERIFICACION), archivo);
    anotar_historial(r, h[0]);
    EXPECT_EQ(modo(r + "/" + NOMBRE_HISTORIAL), archivo);
  }
}

TEST(Verificar, BesideANightlyRunNoFileIsCalledDamaged) {
  Ejecucion e({"ACME"}, {"ACME"});
  CarpetaTemporal copias;
  const std::vector<std::string> entorno = {"SANABASE_BACKUPS_KEPT=2",
                                            "SANABASE_BACKUP_COPY_DIR=" + copias.ruta()};
  ASSERT_EQ(e.correr("ACME", "EM", kCreds, entorno).status, 0) << e.log();
  // A file of its own: each run below writes its configuration again.
  const std::string conf = e.aux() + "/verificar.conf";
  std::filesystem::copy_file(e.configuracion("ACME"), conf);
  // Runs rename, replace and prune the files while --verify lists and reads them.
  std::atomic<bool> corriendo{true};
  std::thread corridas([&] {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1100));
      e.correr("ACME", "EM", kCreds, entorno);
    }
    corriendo = false;
  });
  int vueltas = 0;
  while (corriendo) {
    Resultado v = correr_sanabase({"--verify", conf}, entorno);
    ++vueltas;
    EXPECT_NE(v.status, 2) << v.salida;
    EXPECT_LE(v.status, 1) << v.salida;
  }
  corridas.join();
  EXPECT_GT(vueltas, 10);
  Resultado v = correr_sanabase({"--verify", conf}, entorno);
  EXPECT_EQ(v.status, 0) << v.salida;
}

TEST(Verificar, ASignalStopsItMidFileAndNothingIsWritten) {
  CarpetaTemporal d;
  const std::string r = d.ruta() + "/Respaldos", respaldo = r + "/ACME_MANTENIMIENTO.fbk";
  fs::create_directories(r);
  // A large sparse file takes seconds to read whole.
  escribir_archivo(respaldo, "");
  fs::resize_file(respaldo, 16ull << 30);
  RegistroHistorial h;
  h.empresa = "ACME";
  h.inicio = 1750000000;
  h.fin = 1750000100;
  h.resultado = "correcto";
  h.tamano_respaldo = 16ull << 30;
  h.respaldo = {respaldo, std::string(64, 'a'), "", 1750000050};
  anotar_historial(r, h);
  escribir_archivo(d.ruta() + "/c.txt",
                   "TIPO_DB=EM\nEMPRESAS_SELECCIONADAS=ACME\nRUTA_CONEX=" + d.ruta() + "\n");
  Resultado v = correr_sanabase({"--verify", d.ruta() + "/c.txt"}, {}, "", [](pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::kill(pid, SIGTERM);
  });
  EXPECT_EQ(v.status, 3);
  EXPECT_EQ(v.salida,
            "SANABASE VERIFY UNKNOWN - La verificación se interrumpió por la señal 15, no se anotó su "
            "resultado.\n");
  EXPECT_FALSE(fs::exists(r + "/" + NOMBRE_VERIFICACION));
}
