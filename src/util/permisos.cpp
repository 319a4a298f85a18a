#include "util/permisos.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <vector>

#include "util/descriptor.h"
#include "util/error_sistema.h"

namespace sanabase {

namespace {

[[noreturn]] void fallo(const std::string& que, const std::string& ruta, int err) {
  throw std::runtime_error(texto_no_fue_posible(que + " " + ruta, err));
}

// The regular file at `ruta`, never through a link; O_NONBLOCK so that a FIFO cannot hold the run.
Fd abrir_regular(const std::string& ruta, struct stat& info) {
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) fallo("abrir el archivo", ruta, errno);
  if (::fstat(fd.get(), &info) != 0) fallo("leer los datos del archivo", ruta, errno);
  if (!S_ISREG(info.st_mode)) {
    throw std::runtime_error("No fue posible cambiar los permisos de " + ruta + ": no es un archivo regular");
  }
  return fd;
}

// The id of group adm, when the system has one.
bool grupo_adm(gid_t& gid) {
  std::vector<char> buf(4096);
  group g;
  group* hallado = nullptr;
  while (::getgrnam_r("adm", &g, buf.data(), buf.size(), &hallado) == ERANGE) buf.resize(buf.size() * 2);
  if (hallado == nullptr) return false;
  gid = hallado->gr_gid;
  return true;
}

// 0640 with `grupo` when there is one to give (a group that cannot be given leaves the file to its
// owner alone, never to another group), 0600 otherwise. `que` names the file in a failure.
void dar_grupo_o_solo_al_dueno(int fd, const std::string& ruta, std::optional<gid_t> grupo,
                               const std::string& que) {
  mode_t modo = 0600;
  if (grupo) {
    struct stat info;
    if (::fstat(fd, &info) != 0) fallo("leer los datos del " + que, ruta, errno);
    if (info.st_gid == *grupo || ::fchown(fd, static_cast<uid_t>(-1), *grupo) == 0) modo = 0640;
  }
  if (::fchmod(fd, modo) != 0) fallo("cambiar los permisos del " + que, ruta, errno);
}

}  // namespace

void dar_permisos_de_respaldo(const std::string& ruta, const std::string& carpeta_datos) {
  struct stat datos;
  if (::stat(carpeta_datos.c_str(), &datos) != 0) fallo("leer los datos de la carpeta", carpeta_datos, errno);
  struct stat info;
  Fd fd = abrir_regular(ruta, info);
  if (info.st_gid != datos.st_gid && ::fchown(fd.get(), static_cast<uid_t>(-1), datos.st_gid) != 0) {
    fallo("dar el grupo de la carpeta de datos al respaldo", ruta, errno);
  }
  if (::fchmod(fd.get(), 0640) != 0) fallo("cambiar los permisos del respaldo", ruta, errno);
}

void quitar_permisos_ajenos(const std::string& ruta) {
  struct stat info;
  Fd fd = abrir_regular(ruta, info);
  if ((info.st_mode & S_IRWXO) == 0) return;
  if (::fchmod(fd.get(), info.st_mode & 07777 & ~S_IRWXO) != 0) {
    fallo("cambiar los permisos del respaldo", ruta, errno);
  }
}

void dar_permisos_de_estado(int fd, const std::string& carpeta, const std::string& ruta) {
  struct stat dir;
  if (::stat(carpeta.c_str(), &dir) != 0) fallo("leer los datos de la carpeta", carpeta, errno);
  dar_grupo_o_solo_al_dueno(fd, ruta, (dir.st_mode & S_IRGRP) != 0 ? std::optional(dir.st_gid) : std::nullopt,
                            "archivo");
}

void dar_permisos_de_log(int fd, const std::string& carpeta, const std::string& ruta) {
  struct stat dir;
  if (::stat(carpeta.c_str(), &dir) != 0) fallo("leer los datos de la carpeta de log", carpeta, errno);
  gid_t adm = 0;
  // As the system's own logs: group adm only in a folder of group adm.
  const bool de_adm = grupo_adm(adm) && dir.st_gid == adm;
  dar_grupo_o_solo_al_dueno(fd, ruta, de_adm ? std::optional(adm) : std::nullopt, "archivo de log");
}

}  // namespace sanabase
