#include "util/hijos_anotados.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/espera.h"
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
  Fd f(::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  return f && intentar_escribir_todo(f.get(), texto) && ::rename(temporal.c_str(), archivo.c_str()) == 0;
}

// The notes' folder, made if missing: only one that is the running user's, and that no
// one else may write, is trusted, since what it holds decides which processes a run kills.
void checar_carpeta(const std::string& carpeta) {
  if (::mkdir(carpeta.c_str(), 0700) != 0 && errno != EEXIST) {
    throw std::runtime_error(texto_no_fue_posible("crear la carpeta " + carpeta + " (mkdir)", errno));
  }
  struct stat info;
  if (::lstat(carpeta.c_str(), &info) != 0) {
    throw std::runtime_error(
        texto_no_fue_posible("leer los datos de la carpeta " + carpeta + " (lstat)", errno));
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw std::runtime_error("La carpeta " + carpeta +
                             " no es una carpeta de este usuario que solo él pueda escribir.");
  }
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
    std::string linea;
    try {
      linea = leer_archivo_completo("/proc/" + n + "/stat", "el estado del proceso");
    } catch (const std::exception&) {
      continue;  // it ended meanwhile
    }
    const std::string grupo = campo_en_stat(linea, 5);
    const auto abre = linea.find('('), cierra = linea.rfind(')');
    if (campo_en_stat(linea, 3) == "Z" || grupo.empty() || abre == std::string::npos || cierra < abre)
      continue;
    lista.push_back({static_cast<pid_t>(std::atol(n.c_str())), static_cast<pid_t>(std::atol(grupo.c_str())),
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

// Waits up to `limite` for the group to be gone; stopping a dead run's tools is not cut short by a
// signal.
bool esperar_grupo(pid_t grupo, std::chrono::milliseconds limite) {
  return esperar([&] { return !grupo_vivo(grupo); }, {.hasta = std::chrono::steady_clock::now() + limite,
                                                      .pausa = std::chrono::milliseconds(20),
                                                      .ante_senal = AnteSenal::seguir,
                                                      .que = "esperar a que termine una herramienta"}) ==
         FinEspera::cumplida;
}

}  // namespace

void anotar_hijos_en(const std::string& ruta) {
  std::lock_guard<std::mutex> l(candado);
  archivo.clear();
  anotados.clear();
  if (ruta.empty()) return;
  checar_carpeta(carpeta_de(ruta));
  // The temporary the notes go through, made once now, so that a folder where it cannot be is said
  // before any tool runs.
  const std::string temporal = ruta + ".tmp";
  Fd f(::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!f) throw std::runtime_error(texto_no_fue_posible("crear el archivo " + temporal, errno));
  ::unlink(temporal.c_str());
  archivo = ruta;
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
  try {
    checar_carpeta(carpeta_de(ruta));
  } catch (const std::exception&) {
    return detenidos;  // what it holds is nobody's to act on; noting then says why
  }
  std::string texto;
  {
    Fd f(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (f) texto = leer_descriptor_completo(f.get(), "las herramientas en curso " + ruta);
  }
  std::istringstream lineas(texto);
  std::string linea;
  while (std::getline(lineas, linea)) {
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
