// The tools a dead run left: which of the noted ones are stopped, against real process groups.
#include "util/hijos_anotados.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "test_util.h"
#include "util/identidad_proceso.h"
#include "util/proceso.h"

using namespace sanabase;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A process group whose leader has ended (reaped) while a member sleeps on, as when a killed
// run's tool was a script that had started the real tool. Returns the group (the leader's pid),
// its line for the file and the member's pid through the pipe.
struct GrupoHuerfano {
  pid_t grupo = -1;
  pid_t miembro = -1;
  std::string linea;
};

GrupoHuerfano grupo_sin_lider() {
  int tubo[2];
  EXPECT_EQ(::pipe(tubo), 0);
  const pid_t lider = ::fork();
  if (lider == 0) {
    ::setpgid(0, 0);
    const pid_t miembro = ::fork();
    if (miembro == 0) {
      ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (::write(tubo[1], &miembro, sizeof miembro) != sizeof miembro) ::_exit(1);
    // Until the test has read the leader's start time.
    std::this_thread::sleep_for(300ms);
    ::_exit(0);
  }
  ::setpgid(lider, lider);
  GrupoHuerfano g;
  g.grupo = lider;
  EXPECT_EQ(::read(tubo[0], &g.miembro, sizeof g.miembro), static_cast<ssize_t>(sizeof g.miembro));
  ::close(tubo[0]);
  ::close(tubo[1]);
  g.linea = identificar_proceso(lider);
  int status;
  ::waitpid(lider, &status, 0);
  return g;
}

bool corre(pid_t pid) {
  // A member reparented to init is reaped there; a zombie is no tool either.
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string linea;
  if (!std::getline(f, linea)) return false;
  return linea.find(") Z ") == std::string::npos;
}

}  // namespace

TEST(HijosAnotados, StopsWhatADeadRunLeftAndNothingElse) {
  CarpetaTemporal dir;
  // The notes' folder is the run's alone, as /run/sanabase is.
  const std::string ruta = dir.ruta() + "/anotados/herramientas";
  ASSERT_EQ(::mkdir((dir.ruta() + "/anotados").c_str(), 0700), 0);

  const GrupoHuerfano huerfano = grupo_sin_lider();
  ASSERT_TRUE(corre(huerfano.miembro));
  // A child someone else waits for (the journal's restore), in a group of its own.
  const pid_t esperado = ::fork();
  if (esperado == 0) {
    ::setpgid(0, 0);
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::setpgid(esperado, esperado);
  std::this_thread::sleep_for(100ms);
  // This very process under a start time that is not its own: a pid given again since.
  const std::string reutilizado = std::to_string(::getpid()) + " 1";
  escribir_archivo(ruta, huerfano.linea + "\n" + identificar_proceso(esperado) + " esperado\n" + reutilizado +
                             "\nbasura\n");

  // Notes in a folder others may write decide nothing.
  const std::string ajena = dir.ruta() + "/herramientas";
  escribir_archivo(ajena, huerfano.linea + "\n");
  EXPECT_EQ(detener_hijos_anotados(ajena, 2s).size(), 0u);
  EXPECT_TRUE(corre(huerfano.miembro));

  const auto detenidos = detener_hijos_anotados(ruta, 2s);
  ASSERT_EQ(detenidos.size(), 1u);
  EXPECT_EQ(detenidos[0].pid, huerfano.grupo);
  EXPECT_EQ(detenidos[0].nombre, "sleep");
  EXPECT_FALSE(corre(huerfano.miembro));
  EXPECT_TRUE(corre(esperado));
  EXPECT_FALSE(fs::exists(ruta));

  ::kill(esperado, SIGKILL);
  int status;
  ::waitpid(esperado, &status, 0);
}

// correr_proceso notes each child while it runs, and the file goes once none runs.
TEST(HijosAnotados, AChildIsNotedWhileItRuns) {
  CarpetaTemporal dir;
  const std::string ruta = dir.ruta() + "/anotados/herramientas";
  anotar_hijos_en(ruta);
  std::string visto;
  VigilanciaProceso v;
  v.al_iniciar = [&](pid_t pid) { visto = leer_archivo(ruta) + "|" + identificar_proceso(pid); };
  const ResultadoProceso r = correr_proceso({"/bin/true"}, "", std::nullopt, v);
  anotar_hijos_en("");
  EXPECT_EQ(r.status, 0);
  const auto barra = visto.find('|');
  ASSERT_NE(barra, std::string::npos) << visto;
  EXPECT_EQ(visto.substr(0, barra), visto.substr(barra + 1) + "\n");
  EXPECT_FALSE(fs::exists(ruta));
}
