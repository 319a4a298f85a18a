#include "util/conexion_tcp.h"

#include <dirent.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "util/descriptor.h"
#include "util/espera.h"

namespace sanabase {

namespace {

struct LiberarDirecciones {
  void operator()(addrinfo* lista) const { freeaddrinfo(lista); }
};

using Reloj = std::chrono::steady_clock;

// nullopt when the address accepted before `hasta`; otherwise the reason.
std::optional<std::string> conectar_a(const addrinfo& a, Reloj::time_point hasta, long segundos) {
  Fd fd(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
  if (!fd) return std::string("no fue posible crear el socket (socket): ") + std::strerror(errno);
  if (::connect(fd.get(), a.ai_addr, a.ai_addrlen) == 0) return std::nullopt;
  if (errno != EINPROGRESS) return std::string("no fue posible conectar: ") + std::strerror(errno);
  const auto falta = std::chrono::duration_cast<std::chrono::milliseconds>(hasta - Reloj::now()).count();
  pollfd espera{fd.get(), POLLOUT, 0};
  if (esperar_descriptores({&espera, 1}, static_cast<int>(std::clamp<long long>(falta, 0, INT_MAX)),
                           AnteSenal::interrumpir, "esperar la conexión") != FinEspera::cumplida) {
    return "no fue posible conectar: el servidor no respondió en " + std::to_string(segundos) + " s";
  }
  int error = 0;
  socklen_t largo = sizeof error;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &largo) != 0) {
    return std::string("no fue posible leer el resultado de la conexión (getsockopt): ") +
           std::strerror(errno);
  }
  if (error == 0) return std::nullopt;
  return std::string("no fue posible conectar: ") + std::strerror(error);
}

}  // namespace

std::optional<std::string> probar_conexion_tcp(const std::string& host, int puerto, long segundos) {
  const Reloj::time_point hasta = Reloj::now() + std::chrono::seconds(segundos);
  addrinfo pista{};
  pista.ai_family = AF_UNSPEC;
  pista.ai_socktype = SOCK_STREAM;
  addrinfo* lista = nullptr;
  const int r = ::getaddrinfo(host.c_str(), std::to_string(puerto).c_str(), &pista, &lista);
  if (r != 0) {
    const std::string causa = r == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(r);
    return "no fue posible conectar: no se encontró la dirección de " + host + " (" + causa + ")";
  }
  std::unique_ptr<addrinfo, LiberarDirecciones> direcciones(lista);
  std::optional<std::string> motivo = std::string("no fue posible conectar: el nombre no tiene direcciones");
  for (const addrinfo* a = lista; a != nullptr; a = a->ai_next) {
    motivo = conectar_a(*a, hasta, segundos);
    if (!motivo || Reloj::now() >= hasta) return motivo;
  }
  return motivo;
}

namespace {

// The socket inodes of the established connections whose remote end is `puerto`, from a
// /proc/net/tcp table ("sl local rem st ... inode" a line, addresses as hex "ADDR:PORT").
void sockets_hacia(const char* tabla, int puerto, std::set<unsigned long>& inodos) {
  std::ifstream f(tabla);
  std::string linea;
  std::getline(f, linea);  // the heading
  while (std::getline(f, linea)) {
    std::istringstream campos(linea);
    std::string sl, local, remota, estado, colas, temporizador, reintentos, uid, tiempo;
    unsigned long inodo = 0;
    if (!(campos >> sl >> local >> remota >> estado >> colas >> temporizador >> reintentos >> uid >> tiempo >>
          inodo)) {
      continue;
    }
    const auto dos_puntos = remota.rfind(':');
    if (dos_puntos == std::string::npos || estado != "01") continue;
    if (std::stoi(remota.substr(dos_puntos + 1), nullptr, 16) == puerto && inodo != 0) inodos.insert(inodo);
  }
}

std::string comando_de(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
  std::string comando;
  std::getline(f, comando);
  return comando;
}

}  // namespace

std::vector<ProcesoConectado> procesos_conectados_a(int puerto) {
  std::set<unsigned long> inodos;
  sockets_hacia("/proc/net/tcp", puerto, inodos);
  sockets_hacia("/proc/net/tcp6", puerto, inodos);
  std::vector<ProcesoConectado> procesos;
  if (inodos.empty()) return procesos;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return procesos;
  const pid_t propio = ::getpid();
  while (const dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atol(e->d_name));
    if (pid <= 0 || pid == propio) continue;
    const std::string carpeta = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(carpeta.c_str());
    if (fds == nullptr) continue;
    bool conectado = false;
    while (const dirent* d = ::readdir(fds)) {
      char destino[64];
      const std::string ruta = carpeta + "/" + d->d_name;
      const ssize_t n = ::readlink(ruta.c_str(), destino, sizeof destino - 1);
      if (n <= 0) continue;
      destino[n] = '\0';
      unsigned long inodo = 0;
      if (std::sscanf(destino, "socket:[%lu]", &inodo) == 1 && inodos.count(inodo)) {
        conectado = true;
        break;
      }
    }
    ::closedir(fds);
    if (conectado) procesos.push_back({pid, comando_de(pid)});
  }
  ::closedir(proc);
  std::sort(procesos.begin(), procesos.end(),
            [](const ProcesoConectado& a, const ProcesoConectado& b) { return a.pid < b.pid; });
  return procesos;
}

}  // namespace sanabase
