// Whole runs of the built program on a data folder of its own, with the real gbak and gfix behind
// a wrapper tool that injects a fault at one chosen step, and what the tests look at afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ejecucion/metricas.h"
#include "fb_fixture.h"
#include "test_util.h"
#include "util/archivos.h"

namespace sanabase::test {

namespace fs = std::filesystem;

inline const std::string kTools =
    std::string(SANABASE_TESTS_DIR) + "/apoyo/fake_tools/envoltura_con_fallas.sh";

// A data folder, wrapper tools and a log folder for whole runs.
class Ejecucion {
 public:
  Ejecucion(const std::vector<std::string>& empresas, const std::vector<std::string>& archivos,
            int filas = 500)
      : datos_(empresas, archivos, filas) {
    fs::create_directories(bin());
    fs::copy_file(kTools, bin() + "/gbak");
    fs::copy_file(kTools, bin() + "/gfix");
    fs::create_directories(logs());
  }
  const CarpetaDatos& datos() const { return datos_; }
  // The data folder the runs use: the generated one, or where mover_datos copied it.
  std::string ruta_datos() const { return ruta_datos_.empty() ? datos_.ruta() : ruta_datos_; }
  // Copies the data folder into `carpeta` (a small file system, say), where the runs then work.
  void mover_datos(const std::string& carpeta) {
    const std::string orden = "cp -a '" + datos_.ruta() + "/.' '" + carpeta + "'";
    if (std::system(orden.c_str()) != 0) throw std::runtime_error("no se copió la carpeta de datos");
    ruta_datos_ = carpeta;
  }
  // How the configuration file spells the data folder from now on.
  void escribir_datos_como(const std::string& ruta) { conex_ = ruta; }
  std::string bin() const { return aux_.ruta() + "/bin"; }
  std::string logs() const { return aux_.ruta() + "/logs"; }
  std::string aux() const { return aux_.ruta(); }
  // The tool steps in the order they ran, one per line.
  std::string pasos() const { return fs::exists(bin() + "/pasos") ? leer_archivo(bin() + "/pasos") : ""; }

  void inyectar(const std::string& paso, const std::string& accion) const {
    escribir_archivo(bin() + "/accion", paso + " " + accion + "\n");
    fs::remove(bin() + "/validaciones");
  }

  // A configuration file for `seleccion`; returns its path.
  std::string configuracion(const std::string& seleccion, const std::string& tipo_db = "EM",
                            const std::string& creds = kCreds, const std::string& nombre = "conf.txt") const {
    const std::string conf = aux_.ruta() + "/" + nombre;
    escribir_archivo(conf, "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=" + tipo_db +
                               "\nEMPRESAS_SELECCIONADAS=" + seleccion +
                               "\nRUTA_CONEX=" + (conex_.empty() ? ruta_datos() : conex_) +
                               "\nRUTA_GBAK=" + bin() + "/gbak\nRUTA_SYSDBA_PASSWORD=" + creds + "\n");
    return conf;
  }

  Resultado correr(const std::string& seleccion, const std::string& tipo_db = "EM",
                   const std::string& creds = kCreds, const std::vector<std::string>& entorno = {}) const {
    fs::remove(bin() + "/validaciones");
    const std::string conf = configuracion(seleccion, tipo_db, creds);
    for (const auto& e : fs::directory_iterator(logs())) fs::remove(e.path());
    Resultado r = correr_sanabase({conf, logs()}, entorno);
    log_.clear();
    if (!fs::exists(logs())) return r;  // removed during the run on purpose
    for (const auto& e : fs::directory_iterator(logs())) log_ = leer_archivo(e.path());
    return r;
  }
  const std::string& log() const { return log_; }

  // Waits for a tool that outlived the killed program.
  void esperar_huerfano() const {
    if (!fs::exists(bin() + "/huerfano")) return;
    const std::string pid = leer_archivo(bin() + "/huerfano");
    const std::string proc = "/proc/" + pid.substr(0, pid.find('\n'));
    for (int i = 0; i < 600 && fs::exists(proc); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::remove(bin() + "/huerfano");
  }

 private:
  CarpetaDatos datos_;
  CarpetaTemporal aux_;
  std::string ruta_datos_;
  std::string conex_;
  mutable std::string log_;
};

// The folder of the copy folder `copias` that holds the data folder `datos`'s copies.
inline std::string copias_de(const std::string& copias, const std::string& datos) {
  return copias + "/" + nombre_de_ruta(datos);
}

// The metrics file of the data folder `datos`'s runs, with METRICS_FILE set to `ajuste`.
inline std::string metricas_de(const std::string& ajuste, const std::string& datos) {
  return archivo_metricas_de_datos(ajuste, datos);
}

// True when the database is in normal service (a SYSDBA attachment also works on a shut-down one).
inline bool en_linea(const std::string& ruta) {
  sanabase::Conexion c = conectar_prueba(ruta);
  auto fila = c.cursor();
  fila.ejecutar("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE");
  auto valor = fila.primera();
  c.commit_y_cerrar();
  return valor && (*valor)[0] == std::optional<std::string>("0");
}

inline std::string diario_de(const std::string& datos, const std::string& empresa) {
  return datos + "/Respaldos/" + empresa + "_MANTENIMIENTO_EN_CURSO.txt";
}

// `texto` with the identity of each cycle's hidden file names written "{ciclo}", so that a test can
// state the exact text.
inline std::string sin_ciclo(const std::string& texto) {
  static const std::regex oculto(R"(/\.([^/\s]*)_(ANT|RESTAURADA)_TEMP_ZTS\.[0-9_]+\.fdb)");
  return std::regex_replace(texto, oculto, "/.$1_$2_TEMP_ZTS.{ciclo}.fdb");
}

// The hidden file of a cycle of `empresa` in `carpeta` with that ending, or empty.
inline std::string oculto_de(const std::string& carpeta, const std::string& empresa, const std::string& fin) {
  for (const auto& e : fs::directory_iterator(carpeta)) {
    const std::string n = e.path().filename().string();
    if (n.rfind("." + empresa + fin + ".", 0) == 0) return e.path().string();
  }
  return "";
}

// A metrics text with the label `datos` (the data folder, on every series) taken out, so that a test
// can name a series by its other labels.
inline std::string sin_datos(const std::string& metricas) {
  static const std::regex solo(R"re(\{datos="[^"]*"\})re"), primera(R"re(datos="[^"]*",)re");
  return std::regex_replace(std::regex_replace(metricas, solo, ""), primera, "");
}

// The block of a company whose cycle succeeded, as the log writes it.
inline std::string bloque_correcto(const std::string& datos, const std::string& empresa) {
  const std::string bd = datos + "/" + empresa + ".fdb";
  const std::string ant = datos + "/" + empresa + "_ANT_TEMP_ZTS.fdb";
  return "Optimización de " + empresa + ":\n  Poniendo fuera de línea la base de datos " + empresa +
         "... ok\n  Diagnosticando base de datos " + empresa + "... ok\n  Respaldando la base de datos " +
         empresa + "... ok\n  Moviendo la base de datos " + bd + " original al archivo " + ant +
         "... ok\n  Restaurando respaldo de base de datos " + empresa +
         "... ok\n  Diagnosticando base de datos " + empresa +
         "... ok\nEl proceso de optimización terminó correctamente.\n"
         "Nota: se respaldó la base de datos original en el archivo " +
         ant + ".Puede eliminarlo cuando ya no lo necesite.\n\n";
}

// The environment `entorno` of a run with up to `n` companies at once.
inline std::vector<std::string> a_la_vez(int n, std::vector<std::string> entorno = {}) {
  entorno.push_back("SANABASE_PARALLEL_COMPANIES=" + std::to_string(n));
  return entorno;
}

// `texto` with the data folder `d` in place of each "{d}".
inline std::string reemplazar_d(const std::string& texto, const std::string& d) {
  return reemplazar(texto, "{d}", d);
}

// The log as a list of blocks: each "Optimización de X:" begins one, in the order they stand.
inline std::vector<std::string> orden_de_bloques(const std::string& log) {
  std::vector<std::string> orden;
  const std::string marca = "Optimización de ";
  for (auto p = log.find(marca); p != std::string::npos; p = log.find(marca, p + 1)) {
    if (p != 0 && log[p - 1] != '\n') continue;
    orden.push_back(log.substr(p + marca.size(), log.find(':', p) - p - marca.size()));
  }
  return orden;
}

// The most companies whose cycles were under way at once, from the wrapper's "<empresa> <paso>"
// lines: a cycle runs from its first tool step to its last.
inline int maximo_a_la_vez(const std::string& pasos_empresas) {
  std::vector<std::string> empresas;
  std::istringstream lineas(pasos_empresas);
  std::string empresa, paso;
  while (lineas >> empresa >> paso) empresas.push_back(empresa);
  int maximo = 0;
  for (std::size_t i = 0; i < empresas.size(); ++i) {
    std::set<std::string> en_curso;
    for (const std::string& e : empresas) {
      const auto primera = std::find(empresas.begin(), empresas.end(), e) - empresas.begin();
      const auto ultima = empresas.rend() - std::find(empresas.rbegin(), empresas.rend(), e) - 1;
      if (static_cast<std::size_t>(primera) <= i && i <= static_cast<std::size_t>(ultima)) en_curso.insert(e);
    }
    maximo = std::max(maximo, static_cast<int>(en_curso.size()));
  }
  return maximo;
}

// The fingerprint of each company's database, by company.
inline std::map<std::string, std::string> huellas(const std::string& datos,
                                                  const std::vector<std::string>& empresas) {
  std::map<std::string, std::string> h;
  for (const std::string& e : empresas) h[e] = huella_datos(datos + "/" + e + ".fdb");
  return h;
}

// Every company in normal service under its own name, with every row it had, and no journal left;
// with `sin_oculta`, no unvalidated restore either. A signal that lands just as a company's restore
// starts can kill its gbak after the server took the request and before it created the file, so
// that file may appear after the clean-up looked; the next run deletes it.
inline void todas_en_servicio(const std::string& datos, const std::map<std::string, std::string>& antes,
                              bool sin_oculta = true) {
  for (const auto& [empresa, huella] : antes) {
    SCOPED_TRACE(empresa);
    EXPECT_TRUE(en_linea(datos + "/" + empresa + ".fdb"));
    EXPECT_EQ(huella_datos(datos + "/" + empresa + ".fdb"), huella);
    EXPECT_FALSE(fs::exists(diario_de(datos, empresa)));
    if (sin_oculta) {
      EXPECT_FALSE(fs::exists(datos + "/" + empresa + "_RESTAURADA_TEMP_ZTS.fdb"));
    }
  }
}

// A small file system mounted over a folder for the length of a test.
class DiscoPequeno {
 public:
  DiscoPequeno(const std::string& carpeta, const std::string& tamano) : carpeta_(carpeta) {
    fs::create_directories(carpeta);
    const std::string orden = "mount -t tmpfs -o size=" + tamano + ",mode=0777 tmpfs '" + carpeta + "'";
    montado_ = std::system(orden.c_str()) == 0;
  }
  ~DiscoPequeno() {
    if (montado_) std::system(("umount '" + carpeta_ + "'").c_str());
  }
  bool montado() const { return montado_; }

 private:
  std::string carpeta_;
  bool montado_ = false;
};

}  // namespace sanabase::test
