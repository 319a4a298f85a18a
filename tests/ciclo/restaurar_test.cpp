// `sanabase --restore`: whole runs against the real server, the kept backups of real cycles, and
// the fault wrapper for a failed or killed step.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "corrida.h"
#include "fb_fixture.h"
#include "respaldos/historial.h"
#include "test_util.h"
#include "util/texto.h"

namespace fs = std::filesystem;
using namespace sanabase;

namespace {

std::vector<std::string> ids_de(const std::string& ruta) {
  Conexion c = conectar_prueba(ruta);
  std::vector<std::string> ids;
  {
    auto cursor = c.cursor();
    cursor.ejecutar("SELECT ID FROM DATOS ORDER BY ID");
    while (auto fila = cursor.siguiente()) ids.push_back((*fila)[0].value_or("NULL"));
  }
  c.commit_y_cerrar();
  return ids;
}

// The files of the data folder whose names begin with `prefijo` (hidden ones with ".{prefijo}"),
// but for the reserves that stay for good.
std::vector<std::string> archivos_de(const std::string& carpeta, const std::string& prefijo) {
  std::vector<std::string> r;
  for (const auto& e : fs::directory_iterator(carpeta)) {
    const std::string n = e.path().filename();
    if (n.rfind(prefijo, 0) == 0 && n.find("_RESERVA_ZTS.") == std::string::npos)
      r.push_back(e.path().string());
  }
  std::sort(r.begin(), r.end());
  return r;
}

std::string linea_con(const std::string& texto, const std::string& parte) {
  const auto pos = texto.find(parte);
  if (pos == std::string::npos) return "";
  const auto inicio = texto.rfind('\n', pos);
  const auto b = inicio == std::string::npos ? 0 : inicio + 1;
  return texto.substr(b, texto.find('\n', pos) - b);
}

// Runs --restore --yes with the test's tools and the log folder; the log file's text goes to `log`.
Resultado restaurar(const Ejecucion& e, const std::vector<std::string>& entorno, const std::string& respaldo,
                    std::string* log = nullptr) {
  fs::remove(e.bin() + "/validaciones");
  fs::remove(e.bin() + "/pasos");
  for (const auto& f : fs::directory_iterator(e.logs())) fs::remove(f.path());
  std::vector<std::string> args = {"--restore", "--log", e.logs(), "--yes", e.configuracion("ACME"), "ACME"};
  if (!respaldo.empty()) args.push_back(respaldo);
  Resultado r = correr_sanabase(args, entorno);
  if (log != nullptr) {
    log->clear();
    for (const auto& f : fs::directory_iterator(e.logs())) *log = leer_archivo(f.path());
  }
  return r;
}

// What must hold whenever a restore ended, whatever became of it.
void sin_restos(const std::string& d) {
  EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
  EXPECT_EQ(oculto_de(d, "ACME", "_ANT_TEMP_ZTS"), "");
  EXPECT_EQ(oculto_de(d, "ACME", "_RESTAURADA_TEMP_ZTS"), "");
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
}

}  // namespace

TEST(RestaurarEmpresa, AnOlderGenerationComesBackWholeAndADamagedOrForeignOneIsRefused) {
  Ejecucion e({"ACME"}, {"ACME"}, 50);
  const std::string d = e.datos().ruta();
  CarpetaTemporal copias;
  const std::vector<std::string> entorno = {"SANABASE_BACKUPS_KEPT=3",
                                            "SANABASE_BACKUP_COPY_DIR=" + copias.ruta()};
  std::vector<std::vector<std::string>> filas;
  for (int corrida = 0; corrida < 3; ++corrida) {
    ejecutar_sql(d + "/ACME.fdb", "INSERT INTO DATOS (ID, TEXTO) VALUES (" +
                                      std::to_string(900000 + corrida) + ", 'corrida')");
    filas.push_back(ids_de(d + "/ACME.fdb"));
    Resultado r = e.correr("ACME", "EM", kCreds, entorno);
    ASSERT_EQ(r.status, 0) << r.salida << r.error;
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  const auto respaldos = archivos_de(d + "/Respaldos", "ACME_MANTENIMIENTO");
  // The newest, then two dated generations, oldest first.
  ASSERT_EQ(respaldos.size(), 3u);
  const std::string mas_antiguo = respaldos[1];
  const std::string intermedio = respaldos[2];
  ejecutar_sql(d + "/ACME.fdb", "DELETE FROM DATOS WHERE ID > 10");
  const std::vector<std::string> borradas = ids_de(d + "/ACME.fdb");
  ASSERT_LT(borradas.size(), filas[0].size());

  // The oldest generation, from the copy folder.
  const std::string desde = copias_de(copias.ruta(), d) + "/" + fs::path(mas_antiguo).filename().string();
  std::string log;
  Resultado r = restaurar(e, entorno, desde, &log);
  ASSERT_EQ(r.status, 0) << r.salida << r.error;
  EXPECT_EQ(ids_de(d + "/ACME.fdb"), filas[0]);
  sin_restos(d);
  const auto antes = archivos_de(d, "ACME_ANTES_DE_RESTAURAR_");
  ASSERT_EQ(antes.size(), 1u);
  EXPECT_TRUE(en_linea(antes[0]));
  EXPECT_EQ(ids_de(antes[0]), borradas);
  // The generation's dated name is the time its backup was written.
  const std::string marca =
      fs::path(mas_antiguo).stem().string().substr(std::string("ACME_MANTENIMIENTO_").size());
  const std::string escrito = marca.substr(0, 4) + "-" + marca.substr(4, 2) + "-" + marca.substr(6, 2) + " " +
                              marca.substr(9, 2) + ":" + marca.substr(11, 2) + ":" + marca.substr(13, 2);
  EXPECT_EQ(linea_con(r.salida, "terminó correctamente"),
            "  La restauración de ACME terminó correctamente: la base de datos " + d +
                "/ACME.fdb es la del respaldo " + desde +
                ". La base de datos que estaba en servicio se guardó como " + antes[0] +
                " y está en línea. El respaldo se escribió el " + escrito +
                ": las filas confirmadas desde entonces solo están en " + antes[0] + ".");
  EXPECT_TRUE(contiene(r.salida, "Restauración de ACME desde el respaldo " + desde + ":\n")) << r.salida;
  EXPECT_TRUE(contiene(r.salida, "Restaurando respaldo de base de datos ACME... ok\n")) << r.salida;
  EXPECT_EQ(log, r.salida);
  EXPECT_EQ(e.pasos(), "offline\nrestauracion\nvalidacion1\nonline\n");

  // Refused before anything leaves service: a generation with one byte changed, a file that is not
  // a kept backup, and one the history does not know.
  {
    std::fstream f(intermedio, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(fs::file_size(intermedio) / 2));
    const char byte = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(fs::file_size(intermedio) / 2));
    f.put(static_cast<char>(byte ^ 0x01));
  }
  escribir_archivo(d + "/Respaldos/OTRO.fbk", "x");
  fs::copy_file(mas_antiguo, d + "/Respaldos/ACME_MANTENIMIENTO_20000101_000000.fbk");
  // A kept backup that cannot be proven may still be restored by hand: the line names the installed
  // documents that tell how.
  const std::string a_mano =
      " Si aun así debe restaurarlo, hágalo a mano como indican man 8 sanabase (RESTAURAR UNA EMPRESA DESDE "
      "UN RESPALDO) y /usr/share/doc/sanabase/guia.md (\"Restoring a company\", \"By hand\"). No se cambió "
      "nada.\n";
  struct Caso {
    std::string respaldo;
    std::string texto;
    bool a_mano;
  } casos[] = {
      {intermedio, "cambió desde que se escribió: su SHA-256 es ", true},
      {d + "/Respaldos/OTRO.fbk", "no es un respaldo guardado; solo se aceptan", false},
      {d + "/ACME.fdb", "no es un respaldo guardado", false},
      {"ACME_MANTENIMIENTO_20000101_000000.fbk", "no tiene registro del respaldo", true},
  };
  for (const Caso& c : casos) {
    Resultado rechazo = restaurar(e, entorno, c.respaldo);
    EXPECT_EQ(rechazo.status, 3) << c.respaldo;
    EXPECT_TRUE(contiene(rechazo.salida, "*** No se restauró ACME: ")) << rechazo.salida;
    EXPECT_TRUE(contiene(rechazo.salida, c.texto)) << rechazo.salida;
    EXPECT_TRUE(contiene(rechazo.salida, "No se cambió nada.")) << rechazo.salida;
    EXPECT_EQ(contiene(rechazo.salida, a_mano), c.a_mano) << rechazo.salida;
    EXPECT_EQ(e.pasos(), "") << c.respaldo;
    EXPECT_EQ(ids_de(d + "/ACME.fdb"), filas[0]);
    sin_restos(d);
  }
  // A second name of the database would lead to the replaced one afterwards: refused, untouched.
  fs::create_hard_link(d + "/ACME.fdb", d + "/ERP_ACME.fdb");
  const Resultado enlazada = restaurar(e, entorno, "");
  fs::remove(d + "/ERP_ACME.fdb");
  EXPECT_EQ(enlazada.status, 3) << enlazada.salida;
  EXPECT_TRUE(contiene(enlazada.salida,
                       "*** La base de datos " + d + "/ACME.fdb de ACME tiene 2 enlaces duros (stat): "))
      << enlazada.salida;
  EXPECT_EQ(e.pasos(), "");
  EXPECT_EQ(ids_de(d + "/ACME.fdb"), filas[0]);
  sin_restos(d);
  EXPECT_EQ(archivos_de(d, "ACME_ANTES_DE_RESTAURAR_"), antes);

  // On a terminal it asks once, naming the company, the backup and where the database in service
  // would go; anything but "s" changes nothing.
  {
    const std::string orden = "printf 'n\\n' | script -qec '" + std::string(SANABASE_BIN) + " --restore " +
                              e.configuracion("ACME") + " ACME' /dev/null";
    FILE* p = ::popen(orden.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string salida;
    char bloque[4096];
    std::size_t n = 0;
    while ((n = std::fread(bloque, 1, sizeof bloque, p)) > 0) salida.append(bloque, n);
    const int status = ::pclose(p);
    EXPECT_EQ(WEXITSTATUS(status), 3) << salida;
    EXPECT_TRUE(contiene(
        salida, "¿Restaurar ACME desde " + d + "/Respaldos/ACME_MANTENIMIENTO.fbk, escrito el " +
                    fecha_legible(
                        static_cast<std::time_t>(leer_historial(d + "/Respaldos").back().respaldo.escrito)) +
                    "? La base de datos en servicio se guardará como " + d + "/ACME_ANTES_DE_RESTAURAR_"))
        << salida;
    EXPECT_TRUE(contiene(
        salida, ".fdb, y las filas confirmadas después del respaldo solo quedarán en ese archivo [s/N] "))
        << salida;
    EXPECT_TRUE(contiene(salida, "No se restauró ACME: no se confirmó. No se cambió nada.")) << salida;
    EXPECT_EQ(e.pasos(), "");
    EXPECT_EQ(ids_de(d + "/ACME.fdb"), filas[0]);
    sin_restos(d);
  }

  // The answer can come long after the first proof: a backup changed while the question waited is
  // refused after the "s", with nothing changed.
  {
    const std::string newest = d + "/Respaldos/ACME_MANTENIMIENTO.fbk";
    const auto medio = static_cast<std::streamoff>(fs::file_size(newest) / 2);
    char original = 0;
    {
      std::ifstream f(newest, std::ios::binary);
      f.seekg(medio);
      f.get(original);
    }
    CarpetaTemporal t;
    const std::string tipeo = t.ruta() + "/tipeo";
    char cambio[8];
    std::snprintf(cambio, sizeof cambio, "\\%03o", static_cast<unsigned char>(original ^ 0x01));
    // The byte changes only once the question is on the terminal, then "s" answers it.
    const std::string orden =
        "{ for i in $(seq 1 1200); do grep -q 's/N' " + tipeo + " 2>/dev/null && break; sleep 0.05; done; " +
        "printf '" + cambio + "' | dd of=" + newest + " bs=1 seek=" + std::to_string(medio) +
        " conv=notrunc status=none; printf 's\\n'; } | script -qfec '" + std::string(SANABASE_BIN) +
        " --restore " + e.configuracion("ACME") + " ACME' " + tipeo + " >/dev/null";
    const int status = std::system(orden.c_str());
    const std::string salida = leer_archivo(tipeo);
    EXPECT_EQ(WEXITSTATUS(status), 3) << salida;
    EXPECT_TRUE(contiene(salida, " [s/N] s")) << salida;
    EXPECT_TRUE(contiene(salida, "*** No se restauró ACME: el respaldo " + newest +
                                     " cambió desde que se escribió: su SHA-256 es "))
        << salida;
    EXPECT_TRUE(contiene(salida, "No se cambió nada.")) << salida;
    EXPECT_EQ(e.pasos(), "");
    EXPECT_EQ(ids_de(d + "/ACME.fdb"), filas[0]);
    sin_restos(d);
    std::fstream f(newest, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(medio);
    f.put(original);
  }

  // A failed restore step rolls back: the database in service stays, online, and nothing is kept.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  e.inyectar("restauracion", "fallar");
  Resultado fallo = restaurar(e, entorno, "");
  EXPECT_EQ(fallo.status, 3) << fallo.salida;
  EXPECT_TRUE(contiene(fallo.salida, "No se restauró ACME: la base de datos " + d +
                                         "/ACME.fdb es la que estaba en servicio y está en línea."))
      << fallo.salida;
  EXPECT_EQ(ids_de(d + "/ACME.fdb"), filas[0]);
  sin_restos(d);
  EXPECT_EQ(archivos_de(d, "ACME_ANTES_DE_RESTAURAR_"), antes);

  // The question takes no lock: a nightly run beside it maintains the company, and the answer that
  // comes after is refused, since the backup it confirmed is no longer the one under that name.
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const std::string newest = d + "/Respaldos/ACME_MANTENIMIENTO.fbk";
    CarpetaTemporal t;
    const std::string tipeo = t.ruta() + "/tipeo", preguntado = t.ruta() + "/preguntado",
                      respondido = t.ruta() + "/respondido";
    const std::string orden =
        "{ for i in $(seq 1 1200); do grep -q 's/N' " + tipeo + " 2>/dev/null && break; sleep 0.05; done; " +
        "touch " + preguntado + "; for i in $(seq 1 2400); do [ -e " + respondido +
        " ] && break; sleep 0.05; done; printf 's\\n'; } | script -qfec '" + std::string(SANABASE_BIN) +
        " --restore " + e.configuracion("ACME") + " ACME' " + tipeo + " >/dev/null";
    int status = -1;
    std::thread restauracion([&] { status = std::system(orden.c_str()); });
    for (int i = 0; i < 1200 && !fs::exists(preguntado); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Resultado noche = e.correr("ACME", "EM", kCreds, entorno);
    escribir_archivo(respondido, "");
    restauracion.join();
    EXPECT_EQ(noche.status, 0) << noche.salida;
    EXPECT_TRUE(contiene(noche.salida, "1 bases de datos se optimizaron correctamente.")) << noche.salida;
    const std::string salida = leer_archivo(tipeo);
    EXPECT_EQ(WEXITSTATUS(status), 3) << salida;
    EXPECT_TRUE(contiene(salida, " [s/N] s")) << salida;
    EXPECT_TRUE(
        contiene(salida, "*** No se restauró ACME: el respaldo " + newest +
                             " ya no es el que se confirmó: otra ejecución escribió uno nuevo con ese "
                             "nombre mientras se esperaba la respuesta. No se cambió nada."))
        << salida;
    EXPECT_EQ(ids_de(d + "/ACME.fdb"), filas[0]);
    sin_restos(d);
    EXPECT_EQ(archivos_de(d, "ACME_ANTES_DE_RESTAURAR_"), antes);
  }
}

TEST(RestaurarEmpresa, KilledMidRestoreTheNextRunPutsInServiceTheDatabaseThatHadTheName) {
  struct Caso {
    const char* paso;
    const char* accion;
    bool restaurada;  // the restore had taken the company's name
  } casos[] = {{"restauracion", "kill9_antes", false}, {"online", "kill9_antes", true}};
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.paso);
    Ejecucion e({"ACME"}, {"ACME"}, 50);
    const std::string d = e.datos().ruta();
    const std::vector<std::string> filas = ids_de(d + "/ACME.fdb");
    ASSERT_EQ(e.correr("ACME", "EM", kCreds).status, 0);
    ejecutar_sql(d + "/ACME.fdb", "DELETE FROM DATOS WHERE ID > 10");
    const std::vector<std::string> borradas = ids_de(d + "/ACME.fdb");

    e.inyectar(caso.paso, caso.accion);
    Resultado r = restaurar(e, {}, "");
    e.esperar_huerfano();
    EXPECT_EQ(r.status, 128 + 9) << r.salida;
    ASSERT_TRUE(fs::exists(diario_de(d, "ACME")));
    EXPECT_TRUE(
        contiene(leer_archivo(diario_de(d, "ACME")), "archivo_archivado=" + d + "/ACME_ANTES_DE_RESTAURAR_"));

    Resultado siguiente = e.correr("ACME", "EM", kCreds);
    EXPECT_EQ(siguiente.status, 0) << siguiente.salida;
    sin_restos(d);
    const auto antes = archivos_de(d, "ACME_ANTES_DE_RESTAURAR_");
    if (!caso.restaurada) {
      EXPECT_EQ(ids_de(d + "/ACME.fdb"), borradas);
      EXPECT_EQ(antes.size(), 0u);
      continue;
    }
    EXPECT_EQ(ids_de(d + "/ACME.fdb"), filas);
    ASSERT_EQ(antes.size(), 1u);
    EXPECT_TRUE(en_linea(antes[0]));
    EXPECT_EQ(ids_de(antes[0]), borradas);
  }
}
