// Old logs of this program leave the log folder, and nothing else does: real files, links and
// owners with their times set back, then a whole run that removes them before anything else.
#include "ejecucion/logs_antiguos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>

#include "suite_pura.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace sanabase;

namespace {

constexpr std::time_t kDia = 24 * 60 * 60;

// Sets the last write (and access) time of `ruta` itself, a link not followed, to `dias` days ago.
void envejecer(const std::string& ruta, double dias) {
  const std::time_t cuando = std::time(nullptr) - static_cast<std::time_t>(dias * kDia);
  const timespec tiempos[2] = {{cuando, 0}, {cuando, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, ruta.c_str(), tiempos, AT_SYMLINK_NOFOLLOW), 0) << ruta;
}

SUITE_PURA(LogsAntiguos);

TEST(LogsAntiguos, OnlyOldOwnLogsOfThisProgramGo) {
  CarpetaTemporal aux;
  const std::string logs = aux.ruta() + "/logs";
  fs::create_directories(logs);
  fs::create_directories(aux.ruta() + "/fuera");
  struct Caso {
    std::string nombre;
    std::function<void(const std::string&)> crear;  // makes the entry at that path
    double dias;                                    // how old it is made
    bool se_borra;
  };
  const auto archivo = [](const std::string& ruta) { escribir_archivo(ruta, "log\n"); };
  const std::string ajeno = aux.ruta() + "/fuera/optimizar_20200101_000000.log";
  escribir_archivo(ajeno, "otro\n");
  envejecer(ajeno, 400);
  const std::vector<Caso> casos = {
      {"optimizar_20250101_023000.log", archivo, 100, true},
      {"optimizar_20250102_023000.log", archivo, 31, true},
      {"optimizar_20250103_023000.log", archivo, 29, false},
      {"optimizar_20250104_023000.log", archivo, 0, false},
      {"restaurar_20250101_101500.log", archivo, 45, true},
      {"restaurar_20250110_101500.log", archivo, 3, false},
      // Names that are not the program's own.
      {"optimizar_20250101_023000.log.gz", archivo, 100, false},
      {"optimizar_2025010_023000.log", archivo, 100, false},
      {"optimizar_20250101-023000.log", archivo, 100, false},
      {"Optimizar_20250101_023000.log", archivo, 100, false},
      {"restaurar_20250101_101500.txt", archivo, 100, false},
      {"restaurado_20250101_101500.log", archivo, 100, false},
      {"notas.txt", archivo, 100, false},
      // Named like a log, but a link (to an old log elsewhere), a folder, another account's file, a
      // file with a second name.
      {"optimizar_20250105_023000.log", [&](const std::string& r) { fs::create_symlink(ajeno, r); }, 100,
       false},
      {"optimizar_20250106_023000.log", [](const std::string& r) { fs::create_directory(r); }, 100, false},
      {"optimizar_20250107_023000.log",
       [](const std::string& r) {
         escribir_archivo(r, "de nobody\n");
         ASSERT_EQ(::chown(r.c_str(), 65534, 65534), 0);
       },
       100, false},
      {"optimizar_20250108_023000.log",
       [&](const std::string& r) {
         escribir_archivo(r, "dos nombres\n");
         fs::create_hard_link(r, aux.ruta() + "/fuera/segundo_nombre");
       },
       100, false},
      // The run's own log, whatever its age.
      {"optimizar_20250109_023000.log", archivo, 100, false},
  };
  for (const Caso& c : casos) {
    c.crear(logs + "/" + c.nombre);
    envejecer(logs + "/" + c.nombre, c.dias);
  }

  // LOGS_KEPT_DAYS=0 keeps everything.
  LogsBorrados r = borrar_logs_antiguos(logs, "optimizar_20250109_023000.log", 0, std::time(nullptr));
  EXPECT_EQ(r.borrados, 0);
  for (const Caso& c : casos) EXPECT_TRUE(fs::exists(fs::symlink_status(logs + "/" + c.nombre))) << c.nombre;

  r = borrar_logs_antiguos(logs, "optimizar_20250109_023000.log", 30, std::time(nullptr));
  EXPECT_TRUE(r.fallas.empty()) << r.fallas.front();
  EXPECT_EQ(r.borrados, 3);
  EXPECT_EQ(r.nombres,
            (std::vector<std::string>{"optimizar_20250101_023000.log", "optimizar_20250102_023000.log",
                                      "restaurar_20250101_101500.log"}));
  for (const Caso& c : casos) {
    EXPECT_EQ(fs::exists(fs::symlink_status(logs + "/" + c.nombre)), !c.se_borra) << c.nombre;
  }
  EXPECT_EQ(leer_archivo(ajeno), "otro\n");
  EXPECT_EQ(leer_archivo(aux.ruta() + "/fuera/segundo_nombre"), "dos nombres\n");

  r = borrar_logs_antiguos(aux.ruta() + "/no-existe", "", 30, std::time(nullptr));
  ASSERT_EQ(r.fallas.size(), 1u);
  EXPECT_EQ(r.fallas[0], "No fue posible abrir la carpeta " + aux.ruta() +
                             "/no-existe: no existe el archivo o la carpeta");
}

TEST(LogsAntiguos, TheLineNamesTheCountTheAgeAndAtMostTenFiles) {
  std::vector<std::string> doce;
  std::string diez;  // the first ten, as the line lists them
  for (int i = 1; i <= 12; ++i) {
    doce.push_back("optimizar_202501" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "_040000.log");
    if (i <= 10) diez += (i > 1 ? ", " : "") + doce.back();
  }
  const std::string inicio = "de la carpeta de log /var/log/sanabase: ";
  struct Caso {
    int dias;
    std::vector<std::string> nombres;
    std::string linea;
  };
  const Caso casos[] = {
      {1,
       {"restaurar_20250101_101500.log"},
       "Se borró 1 log de más de 1 día " + inicio + "restaurar_20250101_101500.log."},
      {90,
       {"optimizar_20250101_040000.log", "restaurar_20250101_101500.log"},
       "Se borraron 2 logs de más de 90 días " + inicio +
           "optimizar_20250101_040000.log, restaurar_20250101_101500.log."},
      {90, {doce.begin(), doce.begin() + 10}, "Se borraron 10 logs de más de 90 días " + inicio + diez + "."},
      {90, doce, "Se borraron 12 logs de más de 90 días " + inicio + diez + " y 2 más."},
  };
  for (const Caso& c : casos) EXPECT_EQ(texto_logs_borrados("/var/log/sanabase", c.dias, c.nombres), c.linea);
}

// A file mounted over one old log: the kernel refuses to remove a mount point (EBUSY), which no
// permission of root's can give.
class MontajeSobre {
 public:
  MontajeSobre(const std::string& origen, const std::string& destino) : destino_(destino) {
    montado_ = std::system(("mount --bind '" + origen + "' '" + destino + "'").c_str()) == 0;
  }
  ~MontajeSobre() {
    if (montado_) std::system(("umount '" + destino_ + "'").c_str());
  }
  MontajeSobre(const MontajeSobre&) = delete;
  MontajeSobre& operator=(const MontajeSobre&) = delete;
  bool montado() const { return montado_; }

 private:
  std::string destino_;
  bool montado_ = false;
};

// The run removes old logs first thing after it holds the data folder, so a run that ends early
// (here: no credentials file) still does; a log it cannot remove is one line, and the run goes on.
TEST(LogsAntiguosEnCorrida, ARunThatEndsEarlyStillRemovesOldLogsAndSaysWhichItCouldNot) {
  CarpetaTemporal aux;
  const std::string logs = aux.ruta() + "/logs", datos = aux.ruta() + "/datos";
  fs::create_directories(logs);
  fs::create_directories(datos);
  const std::string viejo = logs + "/optimizar_20240101_023000.log";
  const std::string reciente = logs + "/optimizar_20240102_023000.log";
  const std::string montado = logs + "/optimizar_20240103_023000.log";
  for (const std::string& ruta : {viejo, reciente, montado}) escribir_archivo(ruta, "log\n");
  escribir_archivo(aux.ruta() + "/encima", "montado\n");
  envejecer(viejo, 11);
  envejecer(reciente, 9);
  envejecer(montado, 11);
  MontajeSobre montaje(aux.ruta() + "/encima", montado);
  ASSERT_TRUE(montaje.montado());
  envejecer(montado, 11);  // the file mounted there is what the run sees
  escribir_archivo(aux.ruta() + "/sanabase.conf", "LOGS_KEPT_DAYS = 10\n");
  escribir_archivo(
      aux.ruta() + "/optimizar.conf",
      "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\nEMPRESAS_SELECCIONADAS=ACME\nRUTA_CONEX=" + datos +
          "\nRUTA_GBAK=/usr/bin/gbak\nRUTA_SYSDBA_PASSWORD=" + aux.ruta() +
          "/no-hay-credenciales\nDESTINATARIOS=\n");

  const Resultado r = correr_sanabase({aux.ruta() + "/optimizar.conf", logs},
                                      {"SANABASE_SETTINGS=" + aux.ruta() + "/sanabase.conf"});
  EXPECT_EQ(r.status, 3) << r.salida;
  EXPECT_FALSE(fs::exists(viejo));
  EXPECT_TRUE(fs::exists(reciente));
  EXPECT_TRUE(fs::exists(montado));
  const std::string linea =
      "*** No fue posible borrar el log antiguo " + montado + " (unlink): el recurso está ocupado.\n";
  EXPECT_EQ(r.salida.rfind(linea, 0), 0u) << r.salida;
  // Then what was removed, and the run went on to the credentials, where it ended.
  const std::string borrados =
      "Se borró 1 log de más de 10 días de la carpeta de log " + logs + ": optimizar_20240101_023000.log.\n";
  EXPECT_EQ(r.salida.compare(linea.size(), borrados.size(), borrados), 0) << r.salida;
  EXPECT_NE(r.salida.find("credenciales", linea.size() + borrados.size()), std::string::npos) << r.salida;
  // The line is in the run's own log file too, which is new and stays.
  std::vector<std::string> propios;
  for (const auto& e : fs::directory_iterator(logs)) {
    const std::string ruta = e.path().string();
    if (ruta != reciente && ruta != montado) propios.push_back(ruta);
  }
  ASSERT_EQ(propios.size(), 1u);
  EXPECT_EQ(leer_archivo(propios[0]).rfind(linea + borrados, 0), 0u);
}

}  // namespace
