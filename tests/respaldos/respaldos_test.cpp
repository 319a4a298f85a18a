// Backup generations, the verified copy in another folder, the maintenance history and
// `--status`: units on plain folders, then whole runs against the real server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "corrida.h"
#include "fb_fixture.h"
#include "programa/estado_empresas.h"
#include "respaldos/comprobacion_respaldos.h"
#include "respaldos/copia_respaldo.h"
#include "respaldos/historial.h"
#include "respaldos/respaldos_guardados.h"
#include "respaldos/resumen_sha256.h"
#include "respaldos/verificacion_respaldos.h"
#include "test_util.h"
#include "util/generaciones.h"

namespace fs = std::filesystem;
using namespace sanabase;

namespace {

std::vector<std::string> nombres(const std::vector<std::string>& rutas) {
  std::vector<std::string> r;
  for (const auto& ruta : rutas) r.push_back(fs::path(ruta).filename());
  return r;
}

// The entries of a folder, sorted.
std::vector<std::string> nombres_en(const std::string& carpeta) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(carpeta)) r.push_back(e.path().filename());
  std::sort(r.begin(), r.end());
  return r;
}

std::vector<std::string> respaldos_en(const std::string& carpeta, const std::string& prefijo) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(carpeta)) {
    const std::string n = e.path().filename();
    if (n.rfind(prefijo, 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".fbk") r.push_back(n);
  }
  std::sort(r.begin(), r.end());
  return r;
}

RegistroHistorial registro(const std::string& empresa, std::int64_t fin,
                           const std::string& resultado = "correcto") {
  RegistroHistorial r;
  r.empresa = empresa;
  r.inicio = fin - 60;
  r.fin = fin;
  r.resultado = resultado;
  r.pasos = {{"respaldo", 1.5}};
  r.tamano_antes = 1000;
  r.tamano_despues = 900;
  r.respaldo = {"/datos/Respaldos/" + empresa + "_MANTENIMIENTO.fbk", std::string(64, 'a'), ""};
  return r;
}

}  // namespace

TEST(RespaldosGeneraciones, OnlyTheCompanysOwnDatedNamesCount) {
  const std::string acme = "/d/Respaldos/ACME_MANTENIMIENTO.fbk";
  struct Caso {
    const char* nombre;
    bool es;
  } casos[] = {
      {"ACME_MANTENIMIENTO_20250601_023107.fbk", true},
      {"ACME_MANTENIMIENTO.fbk", false},
      {"ACME_MANTENIMIENTO.fbk.tmp", false},
      {"ACME_MANTENIMIENTO_20250601_023107.fbk.tmp", false},
      {"ACME_MANTENIMIENTO_2025060_0231070.fbk", false},
      {"ACME_MANTENIMIENTO_20250601_02310x.fbk", false},
      // Another company whose name begins like ACME's.
      {"ACME_NORTE_MANTENIMIENTO_20250601_023107.fbk", false},
      {"ACME_MANTENIMIENTO_MANTENIMIENTO_20250601_023107.fbk", false},
  };
  for (const Caso& c : casos) EXPECT_EQ(es_generacion_de(c.nombre, acme), c.es) << c.nombre;
  // Nor are ACME's generations those of a company named ACME_MANTENIMIENTO.
  EXPECT_FALSE(es_generacion_de("ACME_MANTENIMIENTO_20250601_023107.fbk",
                                "/d/Respaldos/ACME_MANTENIMIENTO_MANTENIMIENTO.fbk"));
}

TEST(RespaldosGeneraciones, WhatWasKeptAsideDamagedIsListedAndNothingElse) {
  CarpetaTemporal dir;
  const std::string d = dir.ruta();
  const std::string acme = d + "/ACME_MANTENIMIENTO.fbk";
  escribir_archivo(acme, "1\n");
  EXPECT_EQ(apartar_danado(acme), acme + ".danado");
  escribir_archivo(acme, "2\n");
  EXPECT_EQ(apartar_danado(acme), acme + ".2.danado");
  for (const char* otro : {"ACME_MANTENIMIENTO.fbk.x.danado", "ACME_MANTENIMIENTO.fbk..danado",
                           "ACME_MANTENIMIENTO.fbk.danado.tmp", "ACME_MANTENIMIENTO_20200101_000000.fbk",
                           "ACME_NORTE_MANTENIMIENTO.fbk.danado", "ACME_MANTENIMIENTO.fbkdanado"}) {
    escribir_archivo(d + "/" + otro, "otro\n");
  }
  fs::create_symlink(acme + ".danado", acme + ".3.danado");
  EXPECT_EQ(apartados_de(acme), (std::vector<std::string>{acme + ".2.danado", acme + ".danado"}));
}

TEST(RespaldosGeneraciones, KeepingShiftsTheOldOneAndPruningSparesLinksAndOtherCompanies) {
  CarpetaTemporal dir;
  const std::string d = dir.ruta();
  const std::string acme = d + "/ACME_MANTENIMIENTO.fbk";
  CarpetaTemporal fuera;
  const std::string victima = fuera.ruta() + "/no_borrar.fbk";
  escribir_archivo(victima, "ajeno\n");
  escribir_archivo(d + "/ACME_MANTENIMIENTO_20200101_000000.fbk", "1\n");
  escribir_archivo(d + "/ACME_MANTENIMIENTO_20200102_000000.fbk", "2\n");
  escribir_archivo(d + "/ACME_NORTE_MANTENIMIENTO_20190101_000000.fbk", "otra empresa\n");
  fs::create_symlink(victima, d + "/ACME_MANTENIMIENTO_20100101_000000.fbk");
  escribir_archivo(acme, "actual\n");
  const std::time_t escrito = 1750000000;
  const struct timespec tiempos[2] = {{escrito, 0}, {escrito, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, acme.c_str(), tiempos, 0), 0);

  conservar_anterior(acme, 3);
  EXPECT_FALSE(fs::exists(acme));
  const std::string fechada = nombre_generacion(acme, escrito);
  EXPECT_EQ(leer_archivo(fechada), "actual\n");
  escribir_archivo(acme, "nuevo\n");
  podar_generaciones(acme, 3);

  EXPECT_EQ(
      nombres(generaciones_de(acme)),
      (std::vector<std::string>{"ACME_MANTENIMIENTO_20200102_000000.fbk", fs::path(fechada).filename()}));
  EXPECT_FALSE(fs::exists(d + "/ACME_MANTENIMIENTO_20200101_000000.fbk"));
  EXPECT_EQ(leer_archivo(d + "/ACME_NORTE_MANTENIMIENTO_20190101_000000.fbk"), "otra empresa\n");
  EXPECT_EQ(leer_archivo(victima), "ajeno\n");
  EXPECT_TRUE(fs::is_symlink(d + "/ACME_MANTENIMIENTO_20100101_000000.fbk"));
  EXPECT_EQ(leer_archivo(acme), "nuevo\n");

  // One kept: the new backup replaces the old one and the dated ones go.
  conservar_anterior(acme, 1);
  EXPECT_EQ(leer_archivo(acme), "nuevo\n");
  podar_generaciones(acme, 1);
  EXPECT_TRUE(generaciones_de(acme).empty());
}

// Backups written within one second: the later rotation shifts a dated name by a second, and each
// kept file is still taken for the record that wrote it, proven against it, and a damaged one is
// still caught. Times are seconds after T; -1 is the newest name.
TEST(RespaldosGeneraciones, EachFileKeepsItsRecordWhenBackupsShareASecond) {
  struct Registro {
    const char* id;
    int escrito;
    const char* contenido;
  };
  struct Archivo {
    int nombre;
    const char* contenido;
    const char* de;  // the record it must be taken for; empty for none
    ResultadoArchivo resultado;
  };
  struct Caso {
    const char* que;
    std::vector<Registro> registros;
    std::vector<Archivo> archivos;
  };
  constexpr auto si = ResultadoArchivo::coincide, no = ResultadoArchivo::no_coincide,
                 nada = ResultadoArchivo::sin_registro;
  const Caso casos[] = {
      {"the second not yet rotated",
       {{"A", 0, "a1"}, {"B", 0, "b1"}},
       {{0, "a1", "A", si}, {-1, "b1", "B", si}}},
      {"the second shifted by a second",
       {{"A", 0, "a1"}, {"B", 0, "b1"}, {"C", 9, "c1"}},
       {{0, "a1", "A", si}, {1, "b1", "B", si}, {-1, "c1", "C", si}}},
      {"a backup of the next second shifted in turn",
       {{"A", 0, "a1"}, {"B", 0, "b1"}, {"C", 1, "c1"}, {"D", 9, "d1"}},
       {{0, "a1", "A", si}, {1, "b1", "B", si}, {2, "c1", "C", si}, {-1, "d1", "D", si}}},
      {"the first one pruned since",
       {{"A", 0, "a1"}, {"B", 0, "b1"}, {"C", 9, "c1"}},
       {{1, "b1", "B", si}, {-1, "c1", "C", si}}},
      {"the first one kept aside, so the second took the time",
       {{"A", 0, "a1"}, {"B", 0, "b1"}, {"C", 9, "c1"}},
       {{0, "b1", "B", si}, {-1, "c1", "C", si}}},
      {"identical backups",
       {{"A", 0, "a1"}, {"B", 0, "a1"}, {"C", 9, "c1"}},
       {{0, "a1", "A", si}, {1, "a1", "B", si}, {-1, "c1", "C", si}}},
      {"the shifted one damaged",
       {{"A", 0, "a1"}, {"B", 0, "b1"}, {"C", 9, "c1"}},
       {{0, "a1", "A", si}, {1, "xx", "B", no}, {-1, "c1", "C", si}}},
      {"the unshifted one damaged",
       {{"A", 0, "a1"}, {"B", 0, "b1"}, {"C", 9, "c1"}},
       {{0, "xx", "A", no}, {1, "b1", "B", si}, {-1, "c1", "C", si}}},
      // Beside a record's own time, or where one was pruned: no record is forced on it.
      {"a file no record wrote beside another",
       {{"A", 0, "a1"}, {"C", 9, "c1"}},
       {{0, "a1", "A", si}, {1, "zz", "", nada}, {-1, "c1", "C", si}}},
      {"a file no record wrote after a pruned one",
       {{"A", 0, "a1"}, {"C", 9, "c1"}},
       {{1, "zz", "", nada}, {-1, "c1", "C", si}}},
  };
  const std::time_t t = 1750000000;
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    CarpetaTemporal dir;
    const std::string d = dir.ruta(), nuevo = d + "/ACME_MANTENIMIENTO.fbk";
    std::vector<RegistroHistorial> historial;
    for (std::size_t i = 0; i < c.registros.size(); ++i) {
      RegistroHistorial r = registro("ACME", t + 100 + static_cast<std::int64_t>(i));
      ResumenSha256 sha;
      sha.agregar(c.registros[i].contenido, std::strlen(c.registros[i].contenido));
      r.respaldo = {nuevo, sha.hex(), "", t + c.registros[i].escrito};
      r.tamano_respaldo = std::strlen(c.registros[i].contenido);
      anotar_historial(d, r);
      historial.push_back(r);
    }
    std::map<std::string, const Archivo*> esperado;
    for (const Archivo& a : c.archivos) {
      const std::string ruta = a.nombre < 0 ? nuevo : nombre_generacion(nuevo, t + a.nombre);
      escribir_archivo(ruta, a.contenido);
      esperado[ruta] = &a;
    }
    const auto id_de = [&](const std::optional<RegistroHistorial>& r) -> std::string {
      if (!r) return "";
      return c.registros[static_cast<std::size_t>(r->fin - t - 100)].id;
    };
    const auto guardados = respaldos_guardados(nuevo, leer_historial(d));
    ASSERT_EQ(guardados.size(), c.archivos.size());
    for (const RespaldoGuardado& g : guardados) {
      ASSERT_TRUE(esperado.count(g.ruta)) << g.ruta;
      EXPECT_EQ(id_de(g.registro), esperado[g.ruta]->de) << g.ruta;
    }
    for (const ArchivoComprobado& a : comprobar_respaldos(nuevo, "", d)) {
      ASSERT_TRUE(esperado.count(a.archivo.ruta)) << a.archivo.ruta;
      EXPECT_STREQ(texto_resultado(a.archivo.resultado), texto_resultado(esperado[a.archivo.ruta]->resultado))
          << a.archivo.ruta;
    }
  }
}

TEST(RespaldosCopia, CopyIsVerifiedAndAFailedOneLeavesNothing) {
  CarpetaTemporal origen, destino;
  const std::string fuente = origen.ruta() + "/ACME_MANTENIMIENTO.fbk";
  std::string contenido;
  for (int i = 0; i < 300000; ++i) contenido += static_cast<char>(i * 7 % 251);
  escribir_archivo(fuente, contenido);
  const std::string copia = destino.ruta() + "/ACME_MANTENIMIENTO.fbk";
  const std::string sha = copiar_verificado(fuente, copia, 1);
  EXPECT_EQ(sha, sha256_de_archivo(fuente));
  EXPECT_EQ(sha.size(), 64u);
  EXPECT_EQ(leer_archivo(copia), contenido);
  EXPECT_FALSE(fs::exists(copia + ".tmp"));
  EXPECT_EQ(fs::status(copia).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // A link planted at the temporary name is removed, not written through.
  CarpetaTemporal fuera;
  escribir_archivo(fuera.ruta() + "/blanco", "intacto\n");
  fs::create_symlink(fuera.ruta() + "/blanco", copia + ".tmp");
  copiar_verificado(fuente, copia, 1);
  EXPECT_EQ(leer_archivo(fuera.ruta() + "/blanco"), "intacto\n");

  // The known digest of "abc".
  escribir_archivo(fuente, "abc");
  EXPECT_EQ(sha256_de_archivo(fuente), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The digest read on its own thread is the one read in place, over several blocks; a link at the
// path (the server would follow it) and a missing file fail with the call and the path.
TEST(RespaldosCopia, TheDigestBesideTheRestoreIsTheFilesAndAnUnreadableOneFails) {
  CarpetaTemporal dir;
  const std::string ruta = dir.ruta() + "/ACME_MANTENIMIENTO.fbk";
  std::string contenido;
  for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i) contenido += static_cast<char>(i * 13 % 251);
  escribir_archivo(ruta, contenido);
  Sha256EnParalelo en_paralelo(ruta);
  EXPECT_EQ(en_paralelo.esperar(), sha256_de_archivo(ruta));

  fs::create_symlink(ruta, dir.ruta() + "/enlace.fbk");
  Sha256EnParalelo enlace(dir.ruta() + "/enlace.fbk");
  EXPECT_EQ(fallo_de([&] {
              enlace.esperar();
            }).rfind("No fue posible abrir el archivo " + dir.ruta() + "/enlace.fbk: ", 0),
            0u);
  Sha256EnParalelo falta(dir.ruta() + "/no-existe.fbk");
  EXPECT_EQ(fallo_de([&] {
              falta.esperar();
            }).rfind("No fue posible abrir el archivo " + dir.ruta() + "/no-existe.fbk: ", 0),
            0u);
}

TEST(RespaldosHistorial, RecordsRoundTripAndTheFileIsBounded) {
  CarpetaTemporal dir;
  RegistroHistorial r = registro("Año \"raro\"", 1750000000);
  r.respaldo.copia = "/copias/x.fbk";
  r.duracion = 61.234;
  anotar_historial(dir.ruta(), r);
  anotar_historial(dir.ruta(), registro("BETA", 1750000100, "con errores"));
  const auto leidos = leer_historial(dir.ruta());
  ASSERT_EQ(leidos.size(), 2u);
  EXPECT_EQ(leidos[0].empresa, "Año \"raro\"");
  EXPECT_EQ(leidos[0].fin, 1750000000);
  EXPECT_EQ(leidos[0].pasos, r.pasos);
  EXPECT_EQ(leidos[0].duracion, 61.234);
  EXPECT_EQ(leidos[1].duracion, std::nullopt);  // as an older record, which has none
  EXPECT_EQ(leidos[0].tamano_despues, std::optional<std::uintmax_t>(900));
  EXPECT_EQ(leidos[0].respaldo.sha256, std::string(64, 'a'));
  EXPECT_EQ(leidos[0].respaldo.copia, "/copias/x.fbk");
  EXPECT_EQ(leidos[1].resultado, "con errores");
  const std::string ruta = dir.ruta() + "/" + NOMBRE_HISTORIAL;
  // The folder lets its group read: so does the history.
  EXPECT_EQ(fs::status(ruta).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // Past the limit the newest records stay and the file shrinks to about half.
  std::string lleno;
  std::int64_t n = 0;
  while (lleno.size() < LIMITE_HISTORIAL - 100) lleno += linea_historial(registro("C", 1750001000 + n++));
  escribir_archivo(ruta, lleno);
  anotar_historial(dir.ruta(), registro("D", 1760000000));
  EXPECT_LE(fs::file_size(ruta), LIMITE_HISTORIAL / 2 + linea_historial(registro("D", 1760000000)).size());
  const auto quedan = leer_historial(dir.ruta());
  ASSERT_GT(quedan.size(), 2u);
  EXPECT_EQ(quedan.back().empresa, "D");
  EXPECT_EQ(quedan[quedan.size() - 2].fin, 1750001000 + n - 1);
  EXPECT_GT(quedan.front().fin, 1750001000 + n / 3);
}

TEST(RespaldosHistorial, SurvivesAPlantedLinkACutLineAndAnUnreadableFile) {
  CarpetaTemporal dir, fuera;
  const std::string ruta = dir.ruta() + "/" + NOMBRE_HISTORIAL;
  const std::string blanco = fuera.ruta() + "/passwd";
  escribir_archivo(blanco, "root:x:0:0\n");
  fs::create_symlink(blanco, ruta);
  anotar_historial(dir.ruta(), registro("ACME", 1750000000));
  EXPECT_EQ(leer_archivo(blanco), "root:x:0:0\n");
  EXPECT_FALSE(fs::is_symlink(ruta));
  ASSERT_EQ(leer_historial(dir.ruta()).size(), 1u);

  // A record cut short by a crash does not swallow the next one.
  escribir_archivo(ruta, linea_historial(registro("ACME", 1)) + "{\"empresa\":\"AC");
  anotar_historial(dir.ruta(), registro("BETA", 2));
  auto leidos = leer_historial(dir.ruta());
  ASSERT_EQ(leidos.size(), 2u);
  EXPECT_EQ(leidos[1].empresa, "BETA");

  // An old file of garbage, larger than the limit: this run's record still lands.
  escribir_archivo(ruta, std::string(LIMITE_HISTORIAL, '\xff'));
  anotar_historial(dir.ruta(), registro("GAMMA", 3));
  leidos = leer_historial(dir.ruta());
  ASSERT_EQ(leidos.size(), 1u);
  EXPECT_EQ(leidos[0].empresa, "GAMMA");
}

TEST(RespaldosHistorial, AFullDiskFailsNamingTheFileAndLeavesWholeLines) {
  CarpetaTemporal base;
  const std::string d = base.ruta() + "/disco";
  DiscoPequeno disco(d, "64k");
  ASSERT_TRUE(disco.montado());
  anotar_historial(d, registro("ACME", 1));
  const std::string ruta = d + "/" + NOMBRE_HISTORIAL;
  const std::string antes = leer_archivo(ruta);
  // Fill the file system, leaving less than a record.
  std::system(("dd if=/dev/zero of='" + d + "/relleno' bs=1k count=1000 2>/dev/null").c_str());
  RegistroHistorial grande = registro("BETA", 2);
  grande.respaldo.respaldo = std::string(8192, 'x');
  const std::string texto = fallo_de([&] { anotar_historial(d, grande); });
  EXPECT_EQ(texto, "No fue posible escribir en el historial de mantenimiento " + ruta +
                       ": no queda espacio en el dispositivo");
  EXPECT_EQ(leer_archivo(ruta), antes);
}

TEST(Estado, DurationsReadAtAGlance) {
  const std::pair<std::int64_t, const char*> casos[] = {
      {0, "0 s"},          {119, "119 s"},        {120, "2 min"},      {7199, "119 min"},
      {7200, "2 h 0 min"}, {93784, "26 h 3 min"}, {172800, "2 d 0 h"}, {-5, "0 s"}};
  for (const auto& [s, texto] : casos) EXPECT_EQ(duracion_legible(s), texto) << s;
}

namespace {

// The restore command of the user guide and the manual page, as an administrator types it.
int restaurar_como_el_manual(const std::string& respaldo, const std::string& destino) {
  const std::string orden = "bash -c '(. " + kCreds +
                            "; printf %s \"$ISC_PASSWORD\") | "
                            "gbak -c -se 127.0.0.1:service_mgr -user SYSDBA -fetch_password stdin " +
                            respaldo + " " + destino + "' >/dev/null 2>&1";
  return std::system(orden.c_str());
}

std::string linea_de(const std::string& texto, const std::string& inicio) {
  const auto pos = texto.find(inicio);
  if (pos == std::string::npos) return "";
  return texto.substr(pos, texto.find('\n', pos) - pos);
}

// The first line of --status, with the numbers of its performance data written N, so that a test
// can state it exactly ("U", no value, stays).
std::string resumen(const std::string& salida) {
  const std::string linea = salida.substr(0, salida.find('\n'));
  const auto barra = linea.find(" | ");
  if (barra == std::string::npos) return linea;
  std::string datos = linea.substr(barra);
  for (std::size_t i = datos.find('='); i != std::string::npos; i = datos.find('=', i + 1)) {
    const std::size_t fin = datos.find_first_not_of("0123456789.", i + 1);
    if (fin != i + 1) datos.replace(i + 1, (fin == std::string::npos ? datos.size() : fin) - i - 1, "N");
  }
  return linea.substr(0, barra) + datos;
}

// `texto` with each run of digits written N.
std::string cifras_como_n(const std::string& texto) {
  std::string r;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    const bool cifra = texto[i] >= '0' && texto[i] <= '9';
    if (!cifra) {
      r += texto[i];
    } else if (i == 0 || texto[i - 1] < '0' || texto[i - 1] > '9') {
      r += 'N';
    }
  }
  return r;
}

// `texto` with each "YYYY-mm-dd HH:MM:SS" written F.
std::string fechas_como_f(std::string texto) {
  const auto es_fecha = [&](std::size_t i) {
    static const std::string forma = "dddd-dd-dd tttttttt";
    if (i + forma.size() > texto.size()) return false;
    for (std::size_t k = 0; k < forma.size(); ++k) {
      const char c = texto[i + k];
      const bool digito = c >= '0' && c <= '9';
      if (forma[k] == 'd' ? !digito : forma[k] == 't' ? !(digito || c == ':') : c != forma[k]) return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < texto.size(); ++i)
    if (es_fecha(i)) texto.replace(i, 19, "F");
  return texto;
}

// The companies' lines of --status, after its summary line.
std::string empresas_de(const std::string& salida) {
  return salida.substr(salida.find('\n') + 1);
}

}  // namespace

TEST(RespaldosCorrida, FourRunsKeepThreeGenerationsHereAndInTheCopyFolderAndAKeptOneRestores) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  CarpetaTemporal carpeta_copias;
  const std::string copias = copias_de(carpeta_copias.ruta(), d);
  const std::vector<std::string> entorno = {"SANABASE_BACKUPS_KEPT=3",
                                            "SANABASE_BACKUP_COPY_DIR=" + carpeta_copias.ruta()};
  std::vector<std::int64_t> filas;
  for (int corrida = 0; corrida < 4; ++corrida) {
    ejecutar_sql(d + "/ACME.fdb", "INSERT INTO DATOS (ID, TEXTO) VALUES (" +
                                      std::to_string(900000 + corrida) + ", 'corrida')");
    filas.push_back(contar_filas(d + "/ACME.fdb"));
    Resultado r = e.correr("ACME", "EM", kCreds, entorno);
    ASSERT_EQ(r.status, 0) << r.salida << r.error;
    EXPECT_TRUE(contiene(
        r.salida, ".Puede eliminarlo cuando ya no lo necesite.\n  Se copió el respaldo de ACME a " + copias +
                      "/ACME_MANTENIMIENTO.fbk y se verificó su SHA-256.\n\n1 "
                      "bases de datos se optimizaron correctamente.\n"))
        << r.salida;
    // Another company whose name begins like ACME's keeps its dated backup.
    if (corrida == 0)
      escribir_archivo(d + "/Respaldos/ACME_NORTE_MANTENIMIENTO_20000101_000000.fbk", "otra\n");
    // Something touches the newest backups after they were written: their dated names still come
    // from the history, not from the files' times.
    if (corrida == 1) {
      for (const std::string& f :
           {d + "/Respaldos/ACME_MANTENIMIENTO.fbk", copias + "/ACME_MANTENIMIENTO.fbk"})
        fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    }
  }
  const auto aqui = respaldos_en(d + "/Respaldos", "ACME_MANTENIMIENTO");
  ASSERT_EQ(aqui.size(), 3u);
  EXPECT_EQ(aqui[0], "ACME_MANTENIMIENTO.fbk");
  EXPECT_TRUE(es_generacion_de(aqui[1], d + "/Respaldos/ACME_MANTENIMIENTO.fbk"));
  EXPECT_TRUE(es_generacion_de(aqui[2], d + "/Respaldos/ACME_MANTENIMIENTO.fbk"));
  EXPECT_EQ(leer_archivo(d + "/Respaldos/ACME_NORTE_MANTENIMIENTO_20000101_000000.fbk"), "otra\n");
  EXPECT_EQ(respaldos_en(copias, "ACME_MANTENIMIENTO"), aqui);
  for (const auto& n : aqui) {
    EXPECT_EQ(sha256_de_archivo(copias + "/" + n), sha256_de_archivo(d + "/Respaldos/" + n)) << n;
  }
  const auto historial = leer_historial(d + "/Respaldos");
  // Every kept file, here and in the copy folder, is the one its record wrote.
  for (const std::string& nuevo :
       {d + "/Respaldos/ACME_MANTENIMIENTO.fbk", copias + "/ACME_MANTENIMIENTO.fbk"}) {
    const auto guardados = respaldos_guardados(nuevo, historial);
    ASSERT_EQ(guardados.size(), 3u) << nuevo;
    for (std::size_t i = 0; i < guardados.size(); ++i) {
      ASSERT_TRUE(guardados[i].registro) << guardados[i].ruta;
      EXPECT_EQ(guardados[i].registro->fin, historial[3 - i].fin) << guardados[i].ruta;
      EXPECT_EQ(guardados[i].registro->respaldo.sha256, sha256_de_archivo(guardados[i].ruta))
          << guardados[i].ruta;
    }
  }
  ASSERT_EQ(historial.size(), 4u);
  EXPECT_EQ(historial.back().resultado, "correcto");
  EXPECT_EQ(historial.back().respaldo.sha256, sha256_de_archivo(d + "/Respaldos/ACME_MANTENIMIENTO.fbk"));
  EXPECT_EQ(historial.back().respaldo.copia, copias + "/ACME_MANTENIMIENTO.fbk");
  EXPECT_GT(historial.back().fin, historial.front().inicio);

  // The oldest kept backup is the second run's: restored by hand, it holds that run's rows.
  const std::string recuperada = d + "/ACME_RECUPERADA.fdb";
  ASSERT_EQ(restaurar_como_el_manual(d + "/Respaldos/" + aqui[1], recuperada), 0);
  EXPECT_EQ(contar_filas(recuperada), filas[1]);
  EXPECT_EQ(contar_filas(d + "/ACME.fdb"), filas[3]);

  // The second run's backup and copy, touched, are not at the time they were written: --status
  // says so until a proof that reads them whole vouches for them.
  Resultado estado = correr_sanabase({"--status", e.configuracion("ACME")}, entorno);
  EXPECT_EQ(estado.status, 2) << estado.salida;
  EXPECT_EQ(estado.salida.rfind("SANABASE CRITICAL - ACME: respaldo modificado, copia modificada | ", 0), 0u)
      << estado.salida;
  EXPECT_TRUE(contiene(estado.salida, ", 3 respaldos guardados, copia verificada en " + copias +
                                          "/ACME_MANTENIMIENTO.fbk; sin mantenimiento pendiente; archivos "
                                          "sobrantes: " +
                                          d + "/ACME_ANT_TEMP_ZTS.fdb ("))
      << estado.salida;
  EXPECT_TRUE(contiene(estado.salida,
                       "; el respaldo " + d + "/Respaldos/" + aqui[1] + " cambió desde que se escribió"))
      << estado.salida;
  Verificacion v{std::time(nullptr) + 1, {}};
  for (const std::string& carpeta : {d + "/Respaldos/", copias + "/"}) {
    v.archivos.push_back({carpeta + aqui[1], ResultadoArchivo::coincide, historial[1].respaldo.sha256,
                          historial[1].respaldo.sha256, ""});
  }
  anotar_verificacion(d + "/Respaldos", v);
  estado = correr_sanabase({"--status", e.configuracion("ACME")}, entorno);
  EXPECT_EQ(estado.status, 0) << estado.salida;
}

// Killed after its new backup took the name and before its own record: the record written before
// the name was taken tells the next run, --status and --restore that backup is the one the cycle
// wrote. It is kept as a generation; a backup changed after that is still set aside.
TEST(RespaldosCorrida, AKilledCyclesBackupIsKeptAsAGenerationAndAChangedOneIsStillCaught) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string nuevo = d + "/Respaldos/ACME_MANTENIMIENTO.fbk";
  const std::vector<std::string> entorno = {"SANABASE_BACKUPS_KEPT=2"};
  // A second apart at least, as the dated names need.
  auto correr = [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    return e.correr("ACME", "EM", kCreds, entorno);
  };
  ASSERT_EQ(correr().status, 0);
  // A killed cycle: its backup has the name, its record is the one written before.
  std::optional<RegistroHistorial> muerto_antes;
  auto matar_tras_el_respaldo = [&] {
    e.inyectar("validacion2", "kill9_despues");
    Resultado r = correr();
    ASSERT_EQ(r.status, 128 + 9) << r.salida;
    const std::vector<RegistroHistorial> h = leer_historial(d + "/Respaldos");
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.back().resultado, "interrumpido");
    EXPECT_EQ(h.back().respaldo.respaldo, nuevo);
    // Its length and time; the SHA-256, read beside the restore, went with the killed run.
    EXPECT_EQ(h.back().respaldo.sha256, "");
    EXPECT_EQ(h.back().tamano_respaldo, fs::file_size(nuevo));
    muerto_antes = h.back();
  };
  // Two nights killed in a row: the first night's generation is pruned, so only the killed cycle's
  // own record can speak for the backup at the newest name.
  matar_tras_el_respaldo();
  {
    const std::optional<RegistroHistorial> primero = muerto_antes;
    matar_tras_el_respaldo();
    const std::vector<RegistroHistorial> h = leer_historial(d + "/Respaldos");
    // The night after keeps the earlier killed cycle's backup as a generation and completes its
    // record with the SHA-256 of that file as it stands.
    std::set<std::string> generaciones;
    for (const auto& f : fs::directory_iterator(d + "/Respaldos")) {
      const std::string n = f.path().filename().string();
      if (n.rfind("ACME_MANTENIMIENTO_", 0) == 0 && f.path().extension() == ".fbk")
        generaciones.insert(sha256_de_archivo(f.path().string()));
    }
    bool completado = false;
    for (const RegistroHistorial& x : h) {
      completado = completado || (x.respaldo.escrito == primero->respaldo.escrito &&
                                  generaciones.count(x.respaldo.sha256) > 0);
    }
    EXPECT_TRUE(completado) << leer_archivo(d + "/Respaldos/" + NOMBRE_HISTORIAL);
  }
  const RegistroHistorial del_muerto = leer_historial(d + "/Respaldos").back();
  const std::string contenido = leer_archivo(nuevo);
  const Resultado estado = correr_sanabase({"--status", e.configuracion("ACME")}, entorno);
  EXPECT_FALSE(contiene(estado.salida + estado.error, "modificad")) << estado.salida << estado.error;
  EXPECT_FALSE(contiene(estado.salida + estado.error, "cambió")) << estado.salida << estado.error;
  // With no SHA-256 recorded yet, --restore cannot prove it, and says so rather than call it changed.
  const Resultado restaurar =
      correr_sanabase({"--restore", "--yes", e.configuracion("ACME"), "ACME"}, entorno);
  EXPECT_FALSE(contiene(restaurar.salida + restaurar.error, "modificad"))
      << restaurar.salida << restaurar.error;
  EXPECT_FALSE(contiene(restaurar.salida + restaurar.error, "cambió desde que se escribió"))
      << restaurar.salida << restaurar.error;
  EXPECT_EQ(leer_archivo(nuevo), contenido);
  Resultado r = correr();
  ASSERT_EQ(r.status, 0) << r.salida;
  EXPECT_FALSE(contiene(r.salida, "cambió después de escrito")) << r.salida;
  const std::string generacion =
      nombre_generacion(nuevo, static_cast<std::time_t>(del_muerto.respaldo.escrito));
  EXPECT_TRUE(leer_si_existe(generacion) == contenido) << generacion;
  EXPECT_TRUE(apartados_de(nuevo).empty());
  // One record per cycle: a killed one keeps the record written before the name was taken, a
  // finished one's own supersedes it.
  const std::vector<RegistroHistorial> h = leer_historial(d + "/Respaldos");
  ASSERT_EQ(h.size(), 4u);
  EXPECT_EQ(h[2].inicio, del_muerto.inicio);
  EXPECT_EQ(h[3].resultado, "correcto");
  EXPECT_EQ(correr_sanabase({"--status", e.configuracion("ACME")}, entorno).status, 0);

  // Killed again, and its backup then grows by a byte: set aside, as any backup changed after.
  matar_tras_el_respaldo();
  { std::ofstream(nuevo, std::ios::app) << 'x'; }
  r = correr();
  ASSERT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "  *** El respaldo " + nuevo + " cambió después de escrito el "))
      << r.salida;
  EXPECT_EQ(apartados_de(nuevo).size(), 1u);

  // Killed again, and its backup then only touched: set aside too, said by its new time, with no
  // SHA-256 recorded to hold it against.
  matar_tras_el_respaldo();
  fs::last_write_time(nuevo, fs::file_time_type::clock::now() - std::chrono::hours(24));
  r = correr();
  ASSERT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "  *** El respaldo " + nuevo + " cambió después de escrito el "))
      << r.salida;
  EXPECT_FALSE(contiene(r.salida, "en lugar de")) << r.salida;
  EXPECT_EQ(apartados_de(nuevo).size(), 2u);
}

// The configuration database keeps its backups one folder down but its records in the data folder's
// one history: a killed night's record is completed there, and --verify proves that backup.
TEST(RespaldosCorrida, AKilledNightOfTheConfigurationDatabaseIsCompletedInTheOneHistory) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string r = e.datos().ruta() + "/Respaldos";
  const std::vector<std::string> entorno = {"SANABASE_BACKUPS_KEPT=2"};
  ASSERT_EQ(e.correr("Config", "EM", kCreds, entorno).status, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  e.inyectar("validacion2", "kill9_despues");
  ASSERT_EQ(e.correr("Config", "EM", kCreds, entorno).status, 128 + 9);
  const RegistroHistorial muerto = leer_historial(r).back();
  ASSERT_EQ(muerto.respaldo.sha256, "");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_EQ(e.correr("Config", "EM", kCreds, entorno).status, 0);
  EXPECT_FALSE(fs::exists(r + "/System/" + NOMBRE_HISTORIAL));
  const std::vector<RegistroHistorial> h = leer_historial(r);
  EXPECT_TRUE(std::any_of(h.begin(), h.end(), [&](const RegistroHistorial& x) {
    return x.respaldo.escrito == muerto.respaldo.escrito && !x.respaldo.sha256.empty();
  })) << leer_archivo(r + "/" + NOMBRE_HISTORIAL);
  const Resultado v = correr_sanabase({"--verify", e.configuracion("Config")}, entorno);
  EXPECT_EQ(v.status, 0) << v.salida;
}

// The backup folder is the server's account's: a FIFO or a device planted there as the history or
// the verification file holds neither the run nor --status, and nothing reads it as records.
TEST(RespaldosCorrida, AFifoOrADevicePlantedAsTheHistoryHoldsNeitherTheRunNorTheStatus) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string r = e.datos().ruta() + "/Respaldos";
  const std::string historial = r + "/" + NOMBRE_HISTORIAL, verificacion = r + "/VERIFICACION_RESPALDOS.json";
  ASSERT_EQ(e.correr("ACME").status, 0);
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "/dev/zero");
    for (const std::string& ruta : {historial, verificacion}) {
      fs::remove(ruta);
      if (fifo) {
        ASSERT_EQ(::mkfifo(ruta.c_str(), 0600), 0);
      } else {
        ASSERT_EQ(::mknod(ruta.c_str(), S_IFCHR | 0600, ::makedev(1, 5)), 0);
      }
    }
    const std::string conf = e.configuracion("ACME");
    Resultado corrida = correr_sanabase({conf, e.logs()}, {}, "", matar_si_no_termina);
    EXPECT_EQ(corrida.status, 0) << corrida.salida;
    EXPECT_TRUE(contiene(corrida.salida,
                         "*** No se anotó el mantenimiento de ACME en el historial: No es un "
                         "archivo regular el historial de mantenimiento " +
                             historial + "."))
        << corrida.salida;
    Resultado estado = correr_sanabase({"--status", conf}, {}, "", matar_si_no_termina);
    EXPECT_EQ(estado.status, 3) << estado.salida;
    EXPECT_TRUE(contiene(estado.salida, "No es un archivo regular")) << estado.salida;
  }
}

TEST(RespaldosCorrida, AFullOrReadOnlyCopyFolderFailsTheCopyNotTheMaintenance) {
  Ejecucion e({"ACME"}, {"ACME"});
  CarpetaTemporal base;
  const std::string llena = base.ruta() + "/llena", solo_lectura = base.ruta() + "/solo_lectura";
  DiscoPequeno disco(llena, "16k");
  ASSERT_TRUE(disco.montado());
  fs::create_directories(solo_lectura);
  // Root ignores permissions; a read-only mount it cannot.
  ASSERT_EQ(std::system(("mount --bind '" + solo_lectura + "' '" + solo_lectura +
                         "' && mount -o remount,ro,bind '" + solo_lectura + "' '" + solo_lectura + "'")
                            .c_str()),
            0);
  struct Caso {
    std::string carpeta, motivo;
  } casos[] = {
      {llena, "No fue posible escribir en la copia " + copias_de(llena, e.datos().ruta()) +
                  "/ACME_MANTENIMIENTO.fbk.tmp: "},
      {solo_lectura, "No fue posible crear la carpeta " + copias_de(solo_lectura, e.datos().ruta()) + ": "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.carpeta);
    const std::string metricas = e.aux() + "/sanabase.prom";
    Resultado r = e.correr("ACME", "EM", kCreds,
                           {"SANABASE_BACKUP_COPY_DIR=" + c.carpeta, "SANABASE_METRICS_FILE=" + metricas});
    EXPECT_EQ(r.status, 0) << r.salida;
    const std::string linea = linea_de(r.salida, "  *** No fue posible copiar el respaldo de ACME");
    EXPECT_EQ(
        linea.rfind(
            "  *** No fue posible copiar el respaldo de ACME a la carpeta " + c.carpeta + ": " + c.motivo, 0),
        0u)
        << r.salida;
    EXPECT_TRUE(contiene(linea, ". El mantenimiento de ACME sí terminó correctamente.")) << linea;
    EXPECT_TRUE(contiene(r.salida, "1 bases de datos se optimizaron correctamente.\n")) << r.salida;
    EXPECT_FALSE(contiene(r.salida, "no se optimizaron")) << r.salida;
    // Nothing but the data folder's own folder, which the copy had made.
    for (const auto& entrada : fs::recursive_directory_iterator(c.carpeta))
      EXPECT_TRUE(entrada.is_directory()) << entrada.path();
    const std::string prom = leer_archivo(metricas_de(metricas, e.datos().ruta()));
    EXPECT_TRUE(contiene(sin_datos(prom), "sanabase_company_success{empresa=\"ACME\"} 1\n")) << prom;
    EXPECT_TRUE(contiene(sin_datos(prom), "sanabase_company_backup_copy_success{empresa=\"ACME\"} 0\n"))
        << prom;
    const RegistroHistorial ultimo = leer_historial(e.datos().ruta() + "/Respaldos").back();
    EXPECT_EQ(ultimo.resultado, "correcto");
    // Without its copy the backup is still proven.
    EXPECT_EQ(ultimo.respaldo.sha256, sha256_de_archivo(ultimo.respaldo.respaldo));
    EXPECT_NE(ultimo.respaldo.escrito, 0);
  }
  std::system(("umount '" + solo_lectura + "'").c_str());
}

// Two installations of the ERP on one server, each with a company ACME, one settings file and one
// copy folder: each data folder's copies, generations and metrics are its own, whatever the other's
// runs do, and neither folder's file is named in the settings.
TEST(RespaldosCorrida, TwoDataFoldersShareACopyFolderForThreeNightsAndEachKeepsItsOwn) {
  Ejecucion uno({"ACME"}, {"ACME"}, 50), dos({"ACME"}, {"ACME"}, 80);
  CarpetaTemporal comun;
  const std::string copias = comun.ruta() + "/copias", ajuste = comun.ruta() + "/prom/sanabase.prom";
  fs::create_directories(copias);
  fs::create_directories(comun.ruta() + "/prom");
  escribir_archivo(comun.ruta() + "/sanabase.conf",
                   "BACKUPS_KEPT=2\nBACKUP_COPY_DIR=" + copias + "\nMETRICS_FILE=" + ajuste + "\n");
  const std::vector<std::string> entorno = {"SANABASE_SETTINGS=" + comun.ruta() + "/sanabase.conf"};
  // What a run of one folder must leave as it was: the other's copies and its metrics file.
  const auto foto = [&](const Ejecucion& e) {
    std::map<std::string, std::string> f;
    const std::string propias = copias_de(copias, e.ruta_datos());
    if (fs::exists(propias)) {
      for (const auto& entrada : fs::directory_iterator(propias)) {
        f[entrada.path()] = sha256_de_archivo(entrada.path()) + " " +
                            std::to_string(fs::last_write_time(entrada.path()).time_since_epoch().count());
      }
    }
    f["metricas"] = leer_si_existe(metricas_de(ajuste, e.ruta_datos()));
    return f;
  };
  std::map<const Ejecucion*, std::vector<std::int64_t>> filas;
  for (int noche = 0; noche < 3; ++noche) {
    for (Ejecucion* e : {&uno, &dos}) {
      SCOPED_TRACE(e->ruta_datos() + " noche " + std::to_string(noche));
      const Ejecucion& otra = e == &uno ? dos : uno;
      const auto antes = foto(otra);
      const std::string bd = e->ruta_datos() + "/ACME.fdb";
      ejecutar_sql(bd, "INSERT INTO DATOS (ID, TEXTO) VALUES (" + std::to_string(900000 + noche) + ", 'n')");
      filas[e].push_back(contar_filas(bd));
      Resultado r = e->correr("ACME", "EM", kCreds, entorno);
      ASSERT_EQ(r.status, 0) << r.salida << r.error;
      EXPECT_TRUE(contiene(r.salida, "Se copió el respaldo de ACME a " + copias_de(copias, e->ruta_datos()) +
                                         "/ACME_MANTENIMIENTO.fbk y se verificó su SHA-256."))
          << r.salida;
      EXPECT_EQ(foto(otra), antes);
    }
    // Dated names are to the second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  // Nothing in the copy folder but a folder for each data folder.
  std::vector<std::string> carpetas = {nombre_de_ruta(uno.ruta_datos()), nombre_de_ruta(dos.ruta_datos())};
  std::sort(carpetas.begin(), carpetas.end());
  EXPECT_EQ(nombres_en(copias), carpetas);
  for (const Ejecucion* e : {&uno, &dos}) {
    const std::string d = e->ruta_datos();
    SCOPED_TRACE(d);
    const auto historial = leer_historial(d + "/Respaldos");
    const auto guardados = respaldos_guardados(copias_de(copias, d) + "/ACME_MANTENIMIENTO.fbk", historial);
    ASSERT_EQ(guardados.size(), 2u);
    for (const RespaldoGuardado& g : guardados) {
      ASSERT_TRUE(g.registro) << g.ruta;
      EXPECT_EQ(g.registro->respaldo.sha256, sha256_de_archivo(g.ruta)) << g.ruta;
      EXPECT_EQ(g.registro->respaldo.copia, copias_de(copias, d) + "/ACME_MANTENIMIENTO.fbk");
    }
    Resultado v = correr_sanabase({"--verify", e->configuracion("ACME")}, entorno);
    EXPECT_EQ(v.status, 0) << v.salida;
    EXPECT_TRUE(contiene(v.salida, "SANABASE VERIFY OK - 4 archivos: coinciden 4, no coinciden 0"))
        << v.salida;
    Resultado estado = correr_sanabase({"--status", e->configuracion("ACME")}, entorno);
    EXPECT_EQ(estado.status, 0) << estado.salida;
    // The older copy, restored by hand, is this folder's second night. Copies are root's alone:
    // the server reads it from where the administrator would put it for gbak.
    const std::string legible = d + "/Respaldos/desde_la_copia.fbk", recuperada = d + "/ACME_RECUPERADA.fdb";
    fs::copy_file(guardados[1].ruta, legible);
    fs::permissions(legible, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    ASSERT_EQ(restaurar_como_el_manual(legible, recuperada), 0);
    EXPECT_EQ(contar_filas(recuperada), filas[e][1]);
  }
}

// Copies an earlier version made straight into the copy folder: --verify and --status find them
// where they are, and the next run moves those this data folder's history proves its own into the
// data folder's folder. A copy there that this history does not know (another data folder's) stays,
// unjudged and never pruned.
TEST(RespaldosCorrida, CopiesOfAnEarlierVersionMoveIntoTheDataFoldersOwnFolder) {
  Ejecucion e({"ACME"}, {"ACME"}, 50);
  const std::string d = e.datos().ruta();
  CarpetaTemporal carpeta;
  const std::string copias = carpeta.ruta(), propias = copias_de(copias, d);
  const std::vector<std::string> entorno = {"SANABASE_BACKUPS_KEPT=3", "SANABASE_BACKUP_COPY_DIR=" + copias};
  const auto correr = [&] {
    Resultado r = e.correr("ACME", "EM", kCreds, entorno);
    ASSERT_EQ(r.status, 0) << r.salida;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  };
  correr();
  correr();
  // As an earlier version left them: in the copy folder itself, the history naming them there.
  for (const std::string& n : nombres_en(propias)) fs::rename(propias + "/" + n, copias + "/" + n);
  fs::remove(propias);
  const std::string historial = d + "/Respaldos/" + NOMBRE_HISTORIAL;
  escribir_archivo(historial, reemplazar(leer_archivo(historial), propias + "/", copias + "/"));
  const auto h = leer_historial(d + "/Respaldos");
  ASSERT_EQ(h.size(), 2u);
  ASSERT_EQ(h[1].respaldo.copia, copias + "/ACME_MANTENIMIENTO.fbk");
  const std::string ajena = copias + "/ACME_MANTENIMIENTO_20200101_000000.fbk";
  escribir_archivo(ajena, "la copia de otra carpeta de datos\n");

  Resultado v = correr_sanabase({"--verify", e.configuracion("ACME")}, entorno);
  EXPECT_EQ(v.status, 0) << v.salida;
  EXPECT_TRUE(contiene(v.salida, copias + "/ACME_MANTENIMIENTO.fbk: coincide con el SHA-256 registrado"))
      << v.salida;
  EXPECT_TRUE(contiene(v.salida, "SANABASE VERIFY OK - 4 archivos: coinciden 4,")) << v.salida;
  Resultado estado = correr_sanabase({"--status", e.configuracion("ACME")}, entorno);
  EXPECT_EQ(estado.status, 0) << estado.salida;
  EXPECT_TRUE(contiene(estado.salida, "copia verificada en " + copias + "/ACME_MANTENIMIENTO.fbk;"))
      << estado.salida;

  Resultado r = e.correr("ACME", "EM", kCreds, entorno);
  ASSERT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "  Se movieron 2 copias de ACME de " + copias + " a " + propias +
                                     ", la carpeta de copias de " + d +
                                     ".\n  Se copió el respaldo de ACME a " + propias +
                                     "/ACME_MANTENIMIENTO.fbk"))
      << r.salida;
  EXPECT_EQ(nombres_en(copias), (std::vector<std::string>{nombre_de(ajena), nombre_de_ruta(d)}));
  EXPECT_EQ(leer_archivo(ajena), "la copia de otra carpeta de datos\n");
  // Dated names are to the second.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  // The three generations, each the one its record wrote, then a fourth night prunes only here.
  for (int noche = 0; noche < 2; ++noche) {
    const auto guardados =
        respaldos_guardados(propias + "/ACME_MANTENIMIENTO.fbk", leer_historial(d + "/Respaldos"));
    ASSERT_EQ(guardados.size(), 3u);
    v = correr_sanabase({"--verify", e.configuracion("ACME")}, entorno);
    EXPECT_EQ(v.status, 0) << v.salida;
    EXPECT_TRUE(contiene(v.salida, "SANABASE VERIFY OK - 6 archivos: coinciden 6,")) << v.salida;
    EXPECT_FALSE(contiene(v.salida, ajena)) << v.salida;
    if (noche == 0) correr();
  }
  EXPECT_EQ(leer_archivo(ajena), "la copia de otra carpeta de datos\n");
}

TEST(Estado, StatusOnAFreshFolderAfterASuccessAndAfterAnInterruption) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string conf = e.configuracion("ACME");
  const std::string respaldo = d + "/Respaldos/ACME_MANTENIMIENTO.fbk";

  Resultado r = correr_sanabase({"--status", conf});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(empresas_de(r.salida), "ACME: sin mantenimiento correcto registrado; sin respaldo en " +
                                       respaldo + "; sin mantenimiento pendiente; sin archivos sobrantes.\n");
  EXPECT_FALSE(fs::exists(d + "/Respaldos"));  // it reads only

  ASSERT_EQ(e.correr("ACME").status, 0);
  r = correr_sanabase({"--status", conf});
  EXPECT_EQ(r.status, 0) << r.salida;
  const auto h = leer_historial(d + "/Respaldos");
  ASSERT_EQ(h.size(), 1u);
  ASSERT_TRUE(h[0].tamano_antes && h[0].tamano_despues);
  const std::string exito = "ACME: último mantenimiento correcto el ";
  EXPECT_EQ(empresas_de(r.salida).rfind(exito, 0), 0u) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "; base de datos de " + std::to_string(*h[0].tamano_antes) +
                                     " bytes antes y " + std::to_string(*h[0].tamano_despues) +
                                     " bytes después; respaldo más reciente " + respaldo + ", de hace "))
      << r.salida;
  EXPECT_TRUE(contiene(r.salida,
                       " bytes, 1 respaldo guardado, sin copia verificada; sin mantenimiento pendiente; "
                       "archivos sobrantes: " +
                           d + "/ACME_ANT_TEMP_ZTS.fdb (" +
                           std::to_string(fs::file_size(d + "/ACME_ANT_TEMP_ZTS.fdb")) + " bytes).\n"))
      << r.salida;
  // A success 27 hours old is overdue under the default limit, not under a longer one.
  const std::string ruta_h = d + "/Respaldos/" + NOMBRE_HISTORIAL;
  const std::string actual = leer_archivo(ruta_h);
  RegistroHistorial viejo = h[0];
  viejo.inicio -= 27 * 3600;
  viejo.fin -= 27 * 3600;
  escribir_archivo(ruta_h, linea_historial(viejo));
  r = correr_sanabase({"--status", conf});
  EXPECT_EQ(r.status, 2) << r.salida;
  EXPECT_EQ(r.salida.rfind("SANABASE CRITICAL - ACME: sin mantenimiento correcto en 27 h | ", 0), 0u)
      << r.salida;
  EXPECT_TRUE(contiene(r.salida, ", terminó hace 27 h 0 min (más de 26 h); ")) << r.salida;
  // Its warning comes an hour before the limit: 30 h leaves the 27 h and the seconds since well
  // short of it.
  r = correr_sanabase({"--status", conf}, {"SANABASE_STATUS_MAX_HOURS=30"});
  EXPECT_EQ(r.status, 0) << r.salida;
  escribir_archivo(ruta_h, actual);

  // Killed while restoring: the journal and the set-aside original show, and the status is CRITICAL;
  // the record written as its backup took the name counts the cycle as an attempt that failed.
  e.inyectar("restauracion", "kill9_solo");
  e.correr("ACME");
  e.esperar_huerfano();
  r = correr_sanabase({"--status", conf});
  EXPECT_EQ(r.status, 2) << r.salida;
  EXPECT_EQ(r.salida.rfind("SANABASE CRITICAL - ACME: mantenimiento interrumpido pendiente, fuera de "
                           "servicio, 1 intento fallido, archivos sobrantes | ",
                           0),
            0u)
      << r.salida;
  EXPECT_EQ(empresas_de(r.salida).rfind(exito, 0), 0u) << r.salida;
  EXPECT_TRUE(contiene(sin_ciclo(r.salida),
                       "; mantenimiento interrumpido pendiente en la etapa \"original apartada, respaldo o "
                       "restauración\" (" +
                           d +
                           "/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt); archivos "
                           "sobrantes: " +
                           d + "/.ACME_ANT_TEMP_ZTS.{ciclo}.fdb ("))
      << r.salida;
  // The next run recovers and maintains it; the status is clean again.
  ASSERT_EQ(e.correr("ACME").status, 0);
  EXPECT_EQ(correr_sanabase({"--status", conf}).status, 0);
  // A check that cannot run is UNKNOWN, never CRITICAL.
  EXPECT_EQ(correr_sanabase({"--status"}).status, 3);
}

// One company per service, thresholds of its own, and a company the ERP no longer registers, which
// the run skips every night by design: a warning that says so, not a CRITICAL for ever.
TEST(Estado, OneCompanyItsThresholdsAndACompanyTheErpDoesNotRegister) {
  Ejecucion e({"ACME"}, {"ACME", "GAMMA"});
  const std::string d = e.datos().ruta();
  ASSERT_EQ(e.correr("ACME,GAMMA").status, 0) << e.log();
  const std::string conf = e.configuracion("ACME,GAMMA");
  const std::string gamma = "GAMMA: la corrida del ";
  const std::string omitida =
      " la omitió porque ya no existe en la Administración del Sistema; quítela de EMPRESAS_SELECCIONADAS o "
      "regístrela en el sistema.\n";

  Resultado r = correr_sanabase({"--status", conf});
  EXPECT_EQ(r.status, 1) << r.salida;
  EXPECT_EQ(resumen(r.salida),
            "SANABASE WARNING - GAMMA: no registrada en el sistema | 'ACME_horas_desde_exito'=N;25;26;0 "
            "'ACME_edad_respaldo'=Ns;;;0 'ACME_tamano_bd'=NB;;;0 'GAMMA_horas_desde_exito'=U;25;26;0");
  const std::string lineas = empresas_de(r.salida);
  EXPECT_EQ(fechas_como_f(lineas.substr(lineas.find('\n') + 1)), gamma + "F" + omitida);
  const auto json = nlohmann::json::parse(correr_sanabase({"--status", "--json", conf}).salida);
  EXPECT_EQ(json["horas_advertencia"], 25);
  EXPECT_EQ(json["empresas"][0]["registrada"], true);
  EXPECT_EQ(json["empresas"][1]["registrada"], false);
  EXPECT_EQ(json["empresas"][1]["estado"], "WARNING");

  // --verify has no backup of it to prove, and does not warn about that every week either.
  r = correr_sanabase({"--verify", conf});
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(
      contiene(r.salida, d + "/Respaldos/GAMMA_MANTENIMIENTO.fbk: no hay ningún respaldo guardado de GAMMA, "
                             "que la corrida omite porque ya no existe en la Administración del Sistema\n"))
      << r.salida;
  EXPECT_EQ(r.salida.rfind("SANABASE VERIFY OK - 1 archivos: coinciden 1, ", 0), 0u) << r.salida;

  // One service per company.
  r = correr_sanabase({"--status", "--empresa", "ACME", conf});
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_EQ(resumen(r.salida),
            "SANABASE OK - 1 empresa con mantenimiento correcto en las últimas 26 h | "
            "'ACME_horas_desde_exito'=N;25;26;0 'ACME_edad_respaldo'=Ns;;;0 'ACME_tamano_bd'=NB;;;0");
  EXPECT_EQ(std::count(r.salida.begin(), r.salida.end(), '\n'), 2) << r.salida;
  r = correr_sanabase({"--status", "--json", "--empresa", "GAMMA", conf});
  EXPECT_EQ(r.status, 1) << r.salida;
  EXPECT_EQ(nlohmann::json::parse(r.salida)["empresas"].size(), 1u);

  // A success 27 h old, under thresholds of the command line and of the settings.
  const std::string ruta_h = d + "/Respaldos/" + NOMBRE_HISTORIAL;
  const std::string sin_ajustes = d + "/sin_ajustes.conf";
  escribir_archivo(sin_ajustes, "");
  std::vector<RegistroHistorial> h = leer_historial(d + "/Respaldos");
  ASSERT_EQ(h.size(), 2u);
  ASSERT_EQ(h[0].empresa, "ACME");
  EXPECT_EQ(h[1].empresa, "GAMMA");
  EXPECT_EQ(h[1].resultado, RESULTADO_NO_REGISTRADA);
  h[0].inicio -= 27 * 3600;
  h[0].fin -= 27 * 3600;
  escribir_archivo(ruta_h, linea_historial(h[0]) + linea_historial(h[1]));
  struct Caso {
    std::vector<std::string> opciones;
    std::vector<std::string> entorno;
    int status;
    std::string resumen;
  };
  const std::string unknown = "SANABASE UNKNOWN - ";
  const Caso casos[] = {
      {{},
       {},
       2,
       "SANABASE CRITICAL - ACME: sin mantenimiento correcto en 27 h | 'ACME_horas_desde_exito'=N;25;26;0 "
       "'ACME_edad_respaldo'=Ns;;;0 'ACME_tamano_bd'=NB;;;0"},
      {{"-w", "20", "-c", "30"},
       {},
       1,
       "SANABASE WARNING - ACME: sin mantenimiento correcto en 27 h | 'ACME_horas_desde_exito'=N;20;30;0 "
       "'ACME_edad_respaldo'=Ns;;;0 'ACME_tamano_bd'=NB;;;0"},
      {{"-c", "30"},
       {"SANABASE_STATUS_WARNING_HOURS=0"},
       0,
       "SANABASE OK - 1 empresa con mantenimiento correcto en las últimas 30 h | "
       "'ACME_horas_desde_exito'=N;;30;0 'ACME_edad_respaldo'=Ns;;;0 'ACME_tamano_bd'=NB;;;0"},
      {{},
       {"SANABASE_STATUS_MAX_HOURS=40", "SANABASE_STATUS_WARNING_HOURS=24"},
       1,
       "SANABASE WARNING - ACME: sin mantenimiento correcto en 27 h | 'ACME_horas_desde_exito'=N;24;40;0 "
       "'ACME_edad_respaldo'=Ns;;;0 'ACME_tamano_bd'=NB;;;0"},
      {{"-w", "30", "-c", "26"},
       {},
       3,
       unknown + "El umbral de advertencia (30 h, -w) debe ser menor que el crítico (26 h, -c)."},
      {{},
       {"SANABASE_STATUS_WARNING_HOURS=26"},
       3,
       unknown + "El umbral de advertencia (26 h, STATUS_WARNING_HOURS) debe ser menor que el crítico (26 h, "
                 "STATUS_MAX_HOURS)."},
      {{"-c", "0"},
       {},
       3,
       unknown + "El umbral -c debe ser un número entero de horas entre 1 y 100000, no \"0\"."},
      {{"-w", "2.5"},
       {},
       3,
       unknown + "El umbral -w debe ser un número entero de horas entre 0 y 100000, no \"2.5\"."},
      {{"--empresa", "BETA"},
       {},
       3,
       unknown +
           "La empresa \"BETA\" no está entre las seleccionadas (EMPRESAS_SELECCIONADAS) del archivo de "
           "configuración."},
      {{"--empresa"},
       {},
       3,
       unknown + "Parametros incorrectos. uso: sanabase --status [--json] [--empresa <nombre>] [-w <horas>] "
                 "[-c <horas>] <archivo de configuracion>"},
  };
  for (const Caso& c : casos) {
    // ACME's service, unless the case names a company itself.
    std::vector<std::string> args = {"--status"};
    if (std::find(c.opciones.begin(), c.opciones.end(), "--empresa") == c.opciones.end())
      args.insert(args.end(), {"--empresa", "ACME"});
    args.insert(args.end(), c.opciones.begin(), c.opciones.end());
    args.push_back(conf);
    SCOPED_TRACE(testing::PrintToString(args));
    std::vector<std::string> entorno = c.entorno;
    entorno.push_back("SANABASE_SETTINGS=" + sin_ajustes);
    const Resultado s = correr_sanabase(args, entorno);
    EXPECT_EQ(s.status, c.status) << s.salida;
    EXPECT_EQ(resumen(s.salida), c.resumen) << s.salida;
  }
}

// A selected name the cycle refuses fails every night: --status says so, CRITICAL, with the run's
// reason, in the order of the selection. An empty entry is no name.
// A database shut down by hand is out of service: the check reads its header, never attaching.
TEST(Estado, ADatabaseShutDownByHandIsOutOfService) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string bd = e.datos().ruta() + "/ACME.fdb";
  ASSERT_EQ(e.correr("ACME").status, 0);
  const std::string conf = e.configuracion("ACME");
  auto gfix = [&](const std::string& opciones) {
    const std::string orden =
        "(. /etc/firebird/3.0/SYSDBA.password; printf '%s\\n' \"$ISC_PASSWORD\") | "
        "/usr/bin/gfix -user SYSDBA -fetch_password stdin " +
        opciones + " 127.0.0.1:" + bd + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(orden.c_str()), 0) << orden;
  };
  for (const auto& [modo, texto] : {std::pair{"full", "total"}, std::pair{"single", "de un solo usuario"},
                                    std::pair{"multi", "multiusuario"}}) {
    SCOPED_TRACE(modo);
    gfix(std::string("-shut ") + modo + " -force 0");
    const Resultado r = correr_sanabase({"--status", conf});
    gfix("-online");
    EXPECT_EQ(r.status, 2) << r.salida;
    EXPECT_EQ(r.salida.rfind("SANABASE CRITICAL - ACME: fuera de servicio | ", 0), 0u) << r.salida;
    EXPECT_TRUE(contiene(r.salida, "; CRÍTICO: la base de datos " + bd + " está FUERA DE SERVICIO (cierre " +
                                       texto +
                                       ", según su cabecera); póngala en servicio con gfix -online -user "
                                       "SYSDBA -fetch_password stdin 127.0.0.1:" +
                                       bd + ".\n"))
        << r.salida;
  }
  EXPECT_EQ(correr_sanabase({"--status", conf}).status, 0);
}

TEST(Estado, ANameTheRunRefusesIsCriticalWithItsReason) {
  CarpetaTemporal dir;
  const std::string d = dir.ruta() + "/datos";
  fs::create_directory(d);
  const std::string conf = dir.ruta() + "/conf.txt";
  escribir_archivo(
      conf,
      "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\nEMPRESAS_SELECCIONADAS=.oculta, ACME ,A\x01"
      "B,,ACME_ANT_TEMP_ZTS,\nRUTA_CONEX=" +
          d + "\n");
  const Resultado r = correr_sanabase({"--status", conf});
  EXPECT_EQ(r.status, 2) << r.salida;
  EXPECT_EQ(
      resumen(r.salida),
      "SANABASE CRITICAL - .oculta: el mantenimiento rechaza su nombre / ACME: sin ningún mantenimiento "
      "correcto, fuera de servicio / A?B: el mantenimiento rechaza su nombre y 1 más | "
      "'.oculta_horas_desde_exito'=U;25;26;0 "
      "'ACME_horas_desde_exito'=U;25;26;0 'A?B_horas_desde_exito'=U;25;26;0 "
      "'ACME_ANT_TEMP_ZTS_horas_desde_exito'=U;25;26;0");
  EXPECT_EQ(
      empresas_de(r.salida),
      ".oculta: El nombre de empresa \".oculta\" no sirve como nombre de archivo de base de datos; no se "
      "procesó.\n"
      "ACME: sin mantenimiento correcto registrado; sin respaldo en " +
          d +
          "/Respaldos/ACME_MANTENIMIENTO.fbk; sin mantenimiento pendiente; sin archivos sobrantes; ACME no "
          "tiene ninguna base de datos en servicio: no existe " +
          d +
          "/ACME.fdb.\n"
          "A?B: El nombre de empresa \"A?B\" no sirve como nombre de archivo de base de datos; no se "
          "procesó.\n"
          "ACME_ANT_TEMP_ZTS: El nombre de empresa \"ACME_ANT_TEMP_ZTS\" termina en _ANT_TEMP_ZTS, como los "
          "archivos que sanabase usa durante el mantenimiento de otra empresa, y el de esa empresa podría "
          "borrar o mover su base de datos; no se procesó. Cambie el nombre de la empresa.\n");
  const Resultado j = correr_sanabase({"--status", "--json", conf});
  const auto json = nlohmann::json::parse(j.salida);
  ASSERT_EQ(json["empresas"].size(), 4u) << j.salida;
  EXPECT_EQ(json["empresas"][2]["empresa"], "A?B");
  EXPECT_EQ(json["empresas"][2]["estado"], "CRITICAL");
}

// A monitoring check in each state a company can be in: its exit status, its summary line (the
// companies at fault and why, then the performance data), and the same facts in JSON.
TEST(Estado, EachStateHasItsExitStatusSummaryAndJson) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string conf = e.configuracion("ACME");
  const std::string respaldo = d + "/Respaldos/ACME_MANTENIMIENTO.fbk";
  CarpetaTemporal copias;
  const std::string copia = copias_de(copias.ruta(), d) + "/ACME_MANTENIMIENTO.fbk";
  const std::vector<std::string> entorno = {"SANABASE_BACKUP_COPY_DIR=" + copias.ruta()};
  const std::string rendimiento =
      " | 'ACME_horas_desde_exito'=N;25;26;0 'ACME_edad_respaldo'=Ns;;;0 'ACME_tamano_bd'=NB;;;0";
  const auto correr_bien = [&] { ASSERT_EQ(e.correr("ACME", "EM", kCreds, entorno).status, 0); };
  const auto verificacion = [&](const std::string& ruta, ResultadoArchivo resultado) {
    const RegistroHistorial r = leer_historial(d + "/Respaldos").back();
    anotar_verificacion(d + "/Respaldos",
                        {std::time(nullptr) + 1, {{ruta, resultado, r.respaldo.sha256, "", ""}}});
  };
  const std::string apartado = e.aux() + "/apartado";
  fs::file_time_type fecha_copia;

  struct Caso {
    const char* estado;
    std::function<void()> preparar, deshacer;
    int status;
    std::string resumen;
    std::string en_la_linea;  // a part of the company's sentence
  };
  const Caso casos[] = {
      {"never run", [] {}, [] {}, 2,
       "SANABASE CRITICAL - ACME: sin ningún mantenimiento correcto | 'ACME_horas_desde_exito'=U;25;26;0 "
       "'ACME_tamano_bd'=NB;;;0",
       "ACME: sin mantenimiento correcto registrado; sin respaldo en " + respaldo +
           "; sin mantenimiento pendiente; sin archivos sobrantes."},
      {"maintained", correr_bien, [] {}, 0,
       "SANABASE OK - 1 empresa con mantenimiento correcto en las últimas 26 h" + rendimiento,
       ", copia verificada en " + copia + "; sin mantenimiento pendiente; archivos sobrantes: " + d +
           "/ACME_ANT_TEMP_ZTS.fdb ("},
      {"two failed attempts",
       [&] {
         for (int i = 0; i < 2; ++i) {
           e.inyectar("respaldo", "fallar");
           ASSERT_EQ(e.correr("ACME", "EM", kCreds, entorno).status, 0);
         }
       },
       correr_bien, 1, "SANABASE WARNING - ACME: 2 intentos fallidos" + rendimiento,
       "; 2 intentos fallidos desde entonces, el último el "},
      {"copy missing", [&] { fs::rename(copia, apartado); }, [&] { fs::rename(apartado, copia); }, 1,
       "SANABASE WARNING - ACME: sin copia del respaldo" + rendimiento, ", sin copia verificada;"},
      {"leftover temporary backup", [&] { escribir_archivo(respaldo + ".tmp", "a medias"); },
       [&] { fs::remove(respaldo + ".tmp"); }, 1, "SANABASE WARNING - ACME: archivos sobrantes" + rendimiento,
       ", " + respaldo + ".tmp (8 bytes)"},
      {"database file missing", [&] { fs::rename(d + "/ACME.fdb", apartado); },
       [&] { fs::rename(apartado, d + "/ACME.fdb"); }, 2,
       "SANABASE CRITICAL - ACME: fuera de servicio | 'ACME_horas_desde_exito'=N;25;26;0 "
       "'ACME_edad_respaldo'=Ns;;;0",
       "; ACME no tiene ninguna base de datos en servicio: no existe " + d + "/ACME.fdb."},
      {"damaged backups kept aside",
       [&] {
         escribir_archivo(respaldo + ".danado", "a medias");
         escribir_archivo(copia + ".2.danado", "a medias");
       },
       [&] {
         fs::remove(respaldo + ".danado");
         fs::remove(copia + ".2.danado");
       },
       1, "SANABASE WARNING - ACME: archivos sobrantes" + rendimiento,
       ", " + respaldo + ".danado (8 bytes), " + copia + ".2.danado (8 bytes)"},
      // A byte changed with the file's time kept: only reading it whole shows it.
      {"damaged backup, time kept, not verified", [&] { cambiar_un_byte(respaldo, true); }, [] {}, 0,
       "SANABASE OK - 1 empresa con mantenimiento correcto en las últimas 26 h" + rendimiento,
       "; sin mantenimiento pendiente;"},
      {"damaged backup, verified", [&] { verificacion(respaldo, ResultadoArchivo::no_coincide); },
       [&] {
         cambiar_un_byte(respaldo, true);
         fs::remove(d + "/Respaldos/" + NOMBRE_VERIFICACION);
       },
       2, "SANABASE CRITICAL - ACME: respaldo dañado" + rendimiento,
       "; el respaldo " + respaldo + " no coincide con su SHA-256 registrado (verificación del "},
      {"copy changed",
       [&] {
         fecha_copia = fs::last_write_time(copia);
         cambiar_un_byte(copia, false);
       },
       [&] {
         cambiar_un_byte(copia, false);
         fs::last_write_time(copia, fecha_copia);
       },
       2, "SANABASE CRITICAL - ACME: copia modificada" + rendimiento,
       "; la copia " + copia + " cambió desde que se escribió: tiene "},
      // A copy folder on FAT keeps times to 2 s: a copy that much off its record is not called changed.
      {"copy time rounded by its file system",
       [&] {
         fecha_copia = fs::last_write_time(copia);
         fs::last_write_time(copia, fecha_copia + std::chrono::seconds(2));
       },
       [&] { fs::last_write_time(copia, fecha_copia); }, 0,
       "SANABASE OK - 1 empresa con mantenimiento correcto en las últimas 26 h" + rendimiento,
       ", copia verificada en " + copia + "; sin mantenimiento pendiente;"},
      // Touched, not changed: a proof that read it whole afterwards vouches for it.
      {"backup touched, then verified",
       [&] {
         fs::last_write_time(respaldo, fs::last_write_time(respaldo) - std::chrono::hours(3));
         ASSERT_EQ(correr_sanabase({"--status", conf}, entorno).status, 2);
         verificacion(respaldo, ResultadoArchivo::coincide);
       },
       [] {}, 0, "SANABASE OK - 1 empresa con mantenimiento correcto en las últimas 26 h" + rendimiento,
       "; sin mantenimiento pendiente;"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.estado);
    c.preparar();
    const Resultado r = correr_sanabase({"--status", conf}, entorno);
    EXPECT_EQ(r.status, c.status) << r.salida;
    EXPECT_EQ(resumen(r.salida), c.resumen) << r.salida;
    const std::string linea = r.salida.substr(r.salida.find('\n') + 1);
    EXPECT_EQ(linea.rfind("ACME: ", 0), 0u) << r.salida;
    EXPECT_TRUE(contiene(linea, c.en_la_linea)) << r.salida;
    EXPECT_EQ(std::count(r.salida.begin(), r.salida.end(), '\n'), 2) << r.salida;

    const Resultado j = correr_sanabase({"--status", "--json", conf}, entorno);
    EXPECT_EQ(j.status, c.status);
    const nlohmann::json doc = nlohmann::json::parse(j.salida, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << j.salida;
    EXPECT_EQ(doc["codigo"], c.status);
    EXPECT_EQ(resumen(doc["resumen"].get<std::string>()), c.resumen);
    ASSERT_EQ(doc["empresas"].size(), 1u);
    const nlohmann::json& acme = doc["empresas"][0];
    EXPECT_EQ(acme["empresa"], "ACME");
    // A second later: the ages may differ by one.
    EXPECT_EQ(cifras_como_n(acme["linea"].get<std::string>() + "\n"), cifras_como_n(linea));
    EXPECT_EQ(acme["en_servicio"], c.resumen.find("fuera de servicio") == std::string::npos);
    EXPECT_EQ(acme["intentos_fallidos"], c.resumen.find("2 intentos") == std::string::npos ? 0 : 2);
    const bool hallazgo = contiene(c.resumen, "dañad") || contiene(c.resumen, "modificad");
    EXPECT_EQ(acme["hallazgos"].size(), hallazgo ? 1u : 0u);
    EXPECT_EQ(acme["ultimo_exito"].is_null(), std::string(c.estado) == "never run");
    if (!acme["ultimo_exito"].is_null()) {
      const RegistroHistorial ultimo = leer_historial(d + "/Respaldos").back();
      EXPECT_EQ(acme["ultimo_intento"]["fin"], ultimo.fin);
      EXPECT_EQ(acme["respaldo"]["ruta"], respaldo);
      EXPECT_EQ(acme["respaldo"]["guardados"], 1);
      EXPECT_EQ(acme["copia_configurada"], true);
    }
    c.deshacer();
  }
  EXPECT_EQ(correr_sanabase({"--status", conf}, entorno).status, 0);

  // What cannot be read is UNKNOWN: the check is not run, nothing is guessed.
  const std::string historial = d + "/Respaldos/" + NOMBRE_HISTORIAL;
  fs::rename(historial, apartado);
  fs::create_directory(historial);
  Resultado r = correr_sanabase({"--status", conf}, entorno);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.salida,
            "SANABASE UNKNOWN - No fue posible leer el estado de las empresas: No fue posible leer el "
            "historial de mantenimiento " +
                historial + ": es una carpeta\n");
  fs::remove(historial);
  fs::rename(apartado, historial);
  r = correr_sanabase({"--status", "--json", d + "/no-existe.conf"});
  EXPECT_EQ(r.status, 3);
  const nlohmann::json doc = nlohmann::json::parse(r.salida, nullptr, false);
  EXPECT_EQ(doc["estado"], "UNKNOWN") << r.salida;
  EXPECT_TRUE(doc["empresas"].empty());
  for (const auto& args :
       {std::vector<std::string>{"--status"}, {"--status", "--json"}, {"--status", conf, "--json"}}) {
    EXPECT_EQ(correr_sanabase(args).status, 3) << args.back();
  }
}
