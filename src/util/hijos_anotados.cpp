#include "util/hijos_anotados.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/identidad_proceso.h"

namespace sanabase {

namespace {

std::mutex candado;
std::string archivo;
std::map<pid_t, std::string> anotados;

// Rewrites the file whole through a temporary beside it, or removes it when nothing runs. Best
// effort once noting has started: a tool is not refused for a note that could not be written.
bool escribir_anotados() {
  if (anotados.empty()) return ::unlink(archivo.c_str()) == 0 || errno == ENOENT;
  std::string texto;
  for (const auto& [pid, linea] : anotados) texto += linea + "\n";
  const std::string temporal = archivo + ".tmp";
  {
    std::ofstream f(temporal, std::ios::trunc);
    f << texto;
    if (!f.flush()) return false;
  }
  return ::rename(temporal.c_str(), archivo.c_str()) == 0;
}

struct Proceso {
  pid_t pid;
  pid_t grupo;
  std::string nombre;
};

// Every running process (zombies left out) with its group and command name, from /proc.
std::vector<Proceso> procesos() {
  std::vector<Proceso> lista;
  DIR* d = ::opendir("/proc");
  if (!d) return lista;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f("/proc/" + n + "/stat");
    std::string linea;
    if (!std::getline(f, linea)) continue;
    const auto abre = linea.find('('), cierra = linea.rfind(')');
    if (abre == std::string::npos || cierra == std::string::npos || cierra + 2 > linea.size()) continue;
    std::istringstream resto(linea.substr(cierra + 2));
    char estado = 0;
    long padre = 0, grupo = 0;
    if (!(resto >> estado >> padre >> grupo) || estado == 'Z') continue;
    lista.push_back({static_cast<pid_t>(std::atol(n.c_str())), static_cast<pid_t>(grupo),
                     linea.substr(abre + 1, cierra - abre - 1)});
  }
  ::closedir(d);
  return lista;
}

bool grupo_vivo(pid_t grupo) {
  for (const Proceso& p : procesos())
    if (p.grupo == grupo) return true;
  return false;
}

// Waits up to `limite` for the group to be gone.
bool esperar_grupo(pid_t grupo, std::chrono::milliseconds limite) {
  const auto hasta = std::chrono::steady_clock::now() + limite;
  while (grupo_vivo(grupo)) {
    if (std::chrono::steady_clock::now() >= hasta) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace

void anotar_hijos_en(const std::string& ruta) {
  std::lock_guard<std::mutex> l(candado);
  archivo = ruta;
  anotados.clear();
  if (ruta.empty()) return;
  const std::string carpeta = carpeta_de(ruta);
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) {
    const int e = errno;
    archivo.clear();
    throw std::runtime_error(texto_no_fue_posible("crear la carpeta " + carpeta + " (mkdir)", e));
  }
  // Written once now, so that a file that cannot be written is said before any tool runs.
  std::ofstream f(ruta, std::ios::trunc);
  if (!f || !f.flush() || ::unlink(ruta.c_str()) != 0) {
    const int e = errno;
    archivo.clear();
    throw std::runtime_error(texto_no_fue_posible("escribir el archivo " + ruta, e));
  }
}

void hijo_iniciado(pid_t pid, bool esperado) {
  std::lock_guard<std::mutex> l(candado);
  if (archivo.empty()) return;
  anotados[pid] = identificar_proceso(pid) + (esperado ? " esperado" : "");
  escribir_anotados();
}

void hijo_terminado(pid_t pid) {
  std::lock_guard<std::mutex> l(candado);
  if (archivo.empty() || anotados.erase(pid) == 0) return;
  escribir_anotados();
}

std::vector<HijoDetenido> detener_hijos_anotados(const std::string& ruta, std::chrono::milliseconds gracia) {
  std::vector<HijoDetenido> detenidos;
  std::ifstream f(ruta);
  std::string linea;
  while (std::getline(f, linea)) {
    std::istringstream campos(linea);
    std::string pid_texto, inicio, marca;
    if (!(campos >> pid_texto >> inicio) || pid_texto.find_first_not_of("0123456789") != std::string::npos)
      continue;
    campos >> marca;
    if (marca == "esperado") continue;
    const auto grupo = static_cast<pid_t>(std::atol(pid_texto.c_str()));
    if (grupo <= 1) continue;
    // The noted pid names a group of the dead run while a process of that group runs: a pid is not
    // given again while a group bears it. A leader that runs with another start is a new process,
    // so its group is gone.
    if (::kill(grupo, 0) == 0 && !proceso_vivo(pid_texto + " " + inicio)) continue;
    std::string nombre;
    for (const Proceso& p : procesos()) {
      if (p.grupo != grupo) continue;
      if (nombre.empty() || p.pid == grupo) nombre = p.nombre;
    }
    if (nombre.empty()) continue;
    ::kill(-grupo, SIGTERM);
    if (!esperar_grupo(grupo, gracia)) {
      ::kill(-grupo, SIGKILL);
      esperar_grupo(grupo, std::chrono::seconds(5));
    }
    detenidos.push_back({grupo, nombre});
  }
  ::unlink(ruta.c_str());
  return detenidos;
}

}  // namespace sanabase
