// The progress line of the gbak steps: its text, and what a person sees on a real terminal (tmux)
// while a backup runs, against what reaches redirected output and the log file.
#include "ciclo/progreso.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "fb_fixture.h"
#include "suite_pura.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

SUITE_PURA(Progreso);

TEST(Progreso, TextShowsShareOfTheDatabaseAndElapsedTime) {
  struct Caso {
    std::uintmax_t escritos, total;
    long segundos;
    const char* esperado;
  };
  const Caso casos[] = {
      {0, 300000000, 0, "0 % (0,0 de 300,0 MB), 00:00"},
      {123450000, 300000000, 83, "41 % (123,5 de 300,0 MB), 01:23"},
      // A restored file may grow past the old one; the share stops at 100.
      {310000000, 300000000, 3599, "100 % (310,0 de 300,0 MB), 59:59"},
      {5000000000, 4000000000, 3600 + 62, "100 % (5000,0 de 4000,0 MB), 1:01:02"},
      // Size of the database unknown: bytes only.
      {2500000, 0, 9, "2,5 MB, 00:09"},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(sanabase::texto_progreso(c.escritos, c.total, std::chrono::seconds(c.segundos)), c.esperado);
  }
}

namespace {

const std::string kTools = std::string(SANABASE_TESTS_DIR) + "/apoyo/fake_tools/envoltura_con_fallas.sh";

std::string salida_de(const std::string& comando) {
  std::string texto;
  FILE* p = ::popen(comando.c_str(), "r");
  if (p == nullptr) return texto;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) texto.append(buf, n);
  ::pclose(p);
  return texto;
}

// One run of the program in a tmux pane of its own server; the backup step is held 3 seconds with
// its file written, so the line can be seen.
class CorridaEnTerminal {
 public:
  // `redireccion` is added to the shell command; "{aux}" in it names the run's own folder.
  explicit CorridaEnTerminal(const std::string& redireccion)
      : datos_({"ACME"}, 500), socket_("sanabase-prueba-" + std::to_string(::getpid())) {
    fs::create_directories(aux_.ruta() + "/bin");
    fs::create_directories(aux_.ruta() + "/logs");
    fs::copy_file(kTools, aux_.ruta() + "/bin/gbak");
    fs::copy_file(kTools, aux_.ruta() + "/bin/gfix");
    escribir_archivo(aux_.ruta() + "/bin/accion", "respaldo esperar_despues\n");
    escribir_archivo(
        aux_.ruta() + "/conf.txt",
        "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\nEMPRESAS_SELECCIONADAS=ACME\nRUTA_CONEX=" +
            datos_.ruta() + "\nRUTA_GBAK=" + aux_.ruta() +
            "/bin/gbak\nRUTA_SYSDBA_PASSWORD=/etc/firebird/3.0/SYSDBA.password\n");
    const std::string comando =
        reemplazar(std::string(SANABASE_BIN) + " " + aux_.ruta() + "/conf.txt " + aux_.ruta() + "/logs " +
                       redireccion + "; echo $? > " + aux_.ruta() + "/fin; sleep 600",
                   "{aux}", aux_.ruta());
    const std::string tmux =
        "tmux -L " + socket_ + " -f /dev/null new-session -d -x 200 -y 50 '" + comando + "'";
    EXPECT_EQ(std::system(tmux.c_str()), 0) << tmux;
  }
  ~CorridaEnTerminal() { std::system(("tmux -L " + socket_ + " kill-server 2>/dev/null").c_str()); }

  std::string pantalla() const { return salida_de("tmux -L " + socket_ + " capture-pane -p"); }
  std::string archivo(const std::string& nombre) const { return leer_archivo(aux_.ruta() + "/" + nombre); }
  std::string log() const {
    for (const auto& e : fs::directory_iterator(aux_.ruta() + "/logs")) return leer_archivo(e.path());
    return "";
  }

  // Screens captured while the run lasted, and the one after it ended.
  std::vector<std::string> mirar_hasta_el_fin() const {
    std::vector<std::string> pantallas;
    for (int i = 0; i < 1200 && !fs::exists(aux_.ruta() + "/fin"); ++i) {
      pantallas.push_back(pantalla());
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(fs::exists(aux_.ruta() + "/fin")) << "la corrida no terminó";
    pantallas.push_back(pantalla());
    return pantallas;
  }

 private:
  CarpetaDatos datos_;
  CarpetaTemporal aux_;
  std::string socket_;
};

// The open backup line followed by "<n> % (<written> de <size> MB), <mm:ss>".
bool muestra_progreso(const std::string& pantalla) {
  const std::string linea = "  Respaldando la base de datos ACME... ";
  auto pos = pantalla.find(linea);
  if (pos == std::string::npos) return false;
  pos += linea.size();
  const auto fin = pantalla.find('\n', pos);
  const std::string resto = pantalla.substr(pos, fin - pos);
  const auto por_ciento = resto.find(" % (");
  return por_ciento != std::string::npos && por_ciento > 0 &&
         resto.find_first_not_of("0123456789") == por_ciento && resto.find(" MB), 0") != std::string::npos;
}

const std::string kLineaRespaldo = "  Respaldando la base de datos ACME... ok\n";

}  // namespace

TEST(ProgresoEnTerminal, SeenWhileTheBackupRunsAndClearedAfter) {
  CorridaEnTerminal corrida("");
  auto pantallas = corrida.mirar_hasta_el_fin();
  int con_progreso = 0;
  for (const auto& p : pantallas) con_progreso += muestra_progreso(p);
  EXPECT_GT(con_progreso, 0) << pantallas[pantallas.size() / 2];
  // At the end the log line reads as always, and nothing of the progress is left on the screen.
  const std::string final = pantallas.back();
  EXPECT_NE(final.find(kLineaRespaldo), std::string::npos) << final;
  EXPECT_EQ(final.find(" % ("), std::string::npos) << final;
  EXPECT_EQ(corrida.archivo("fin"), "0\n");
  EXPECT_NE(corrida.log().find(kLineaRespaldo), std::string::npos);
  EXPECT_EQ(corrida.log().find('\r'), std::string::npos);
}

TEST(ProgresoEnTerminal, OnStandardErrorOnlyAndNeverWhenItIsRedirected) {
  {
    // Standard output to a file, standard error on the terminal: the line shows there and is
    // cleared whole; the file reads as always.
    CorridaEnTerminal corrida(">{aux}/salida.txt");
    auto pantallas = corrida.mirar_hasta_el_fin();
    int con_progreso = 0;
    for (const auto& p : pantallas) con_progreso += muestra_progreso(p);
    EXPECT_GT(con_progreso, 0);
    EXPECT_EQ(pantallas.back().find("Respaldando"), std::string::npos) << pantallas.back();
    const std::string salida = corrida.archivo("salida.txt");
    EXPECT_NE(salida.find(kLineaRespaldo), std::string::npos) << salida;
    EXPECT_EQ(salida.find_first_of("\r%"), std::string::npos) << salida;
  }
  {
    // Standard error redirected: no line anywhere.
    CorridaEnTerminal corrida("2>{aux}/error.txt");
    auto pantallas = corrida.mirar_hasta_el_fin();
    for (const auto& p : pantallas) EXPECT_FALSE(muestra_progreso(p)) << p;
    EXPECT_NE(pantallas.back().find(kLineaRespaldo), std::string::npos) << pantallas.back();
    // (A sanitizer build may add its own report there; the progress line is what must be absent.)
    const std::string error = corrida.archivo("error.txt");
    EXPECT_EQ(error.find("Respaldando"), std::string::npos) << error;
    EXPECT_EQ(error.find_first_of("\r%"), std::string::npos) << error;
  }
}
