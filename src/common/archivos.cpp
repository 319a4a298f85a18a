/*
 * Wraps POSIX file calls so that a failed operation ends in a std::runtime_error naming the path
 * and the system's reason. The yes/no queries are the exception: they answer false when stat or
 * lstat fails, whatever the cause. Folder creation builds on existe and carpeta_de to learn which
 * levels are new, and durable writing ends by flushing the parent folder that carpeta_de yields.
 */
#include "common/archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "common/fd.h"

namespace sanabase {

namespace {
[[noreturn]] void fallo(const std::string& que, const std::string& ruta, int err) {
  throw std::runtime_error("No fue posible " + que + " " + ruta + ": " + std::strerror(err));
}
}  // namespace

std::string leer_archivo_completo(const std::string& ruta, const std::string& descripcion) {
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) fallo("abrir " + descripcion, ruta, errno);
  std::string contenido;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read before any data arrives is no failure, so the read is
      // repeated.
      if (errno == EINTR) continue;
      fallo("leer " + descripcion, ruta, errno);
    }
    if (n == 0) break;
    contenido.append(buf, static_cast<std::size_t>(n));
  }
  return contenido;
}

bool es_carpeta(const std::string& ruta) {
  struct stat st;
  return !ruta.empty() && ::stat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool es_archivo_regular(const std::string& ruta) {
  struct stat st;
  return !ruta.empty() && ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat does not follow links, so a symbolic link whose target is gone still counts as existing,
// unlike in the two queries above.
bool existe(const std::string& ruta) {
  struct stat st;
  return !ruta.empty() && ::lstat(ruta.c_str(), &st) == 0;
}

void crear_carpetas(const std::string& ruta) {
  std::error_code ec;
  std::filesystem::create_directories(ruta, ec);
  if (ec) throw std::runtime_error("No fue posible crear la carpeta " + ruta + ": " + ec.message());
}

void crear_carpetas_como(const std::string& ruta, const std::string& modelo) {
  struct stat ref;
  if (::stat(modelo.c_str(), &ref) != 0) fallo("leer los permisos de la carpeta", modelo, errno);
  // Must be gathered before creating anything, since afterwards new and old folders look alike.
  // For "/a/b/c" with only "/a" present it holds "/a/b/c" and "/a/b", so "/a" keeps its owner and
  // mode.
  std::vector<std::string> nuevas;
  for (std::string r = ruta; !r.empty() && r != "/" && r != "." && !existe(r); r = carpeta_de(r)) {
    nuevas.push_back(r);
  }
  crear_carpetas(ruta);
  for (const std::string& r : nuevas) {
    if (::chmod(r.c_str(), ref.st_mode & 07777) != 0) fallo("cambiar los permisos de la carpeta", r, errno);
    // EPERM is tolerated because an unprivileged process may not give folders away; the folder
    // then keeps its creator as owner.
    if (::chown(r.c_str(), ref.st_uid, ref.st_gid) != 0 && errno != EPERM) {
      fallo("cambiar el dueño de la carpeta", r, errno);
    }
  }
}

// Purely textual: "x.log" gives ".", "/x" gives "/", and "/a/x" gives "/a".
std::string carpeta_de(const std::string& ruta) {
  auto pos = ruta.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return ruta.substr(0, pos);
}

void sincronizar_carpeta(const std::string& ruta_carpeta) {
  Fd fd(::open(ruta_carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) fallo("abrir la carpeta", ruta_carpeta, errno);
  if (::fsync(fd.get()) != 0) fallo("sincronizar la carpeta", ruta_carpeta, errno);
}

void escribir_archivo_durable(const std::string& ruta, const std::string& contenido) {
  // Being in the same folder keeps the rename within one file system, where it replaces the target
  // atomically.
  const std::string temporal = ruta + ".tmp";
  Fd fd(::open(temporal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) fallo("crear el archivo", temporal, errno);
  std::size_t hecho = 0;
  while (hecho < contenido.size()) {
    ssize_t n = ::write(fd.get(), contenido.data() + hecho, contenido.size() - hecho);
    if (n < 0) {
      if (errno == EINTR) continue;
      fallo("escribir el archivo", temporal, errno);
    }
    // write may accept fewer bytes than asked, so the loop resumes after those already taken.
    hecho += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on incomplete content.
  if (::fsync(fd.get()) != 0) fallo("sincronizar el archivo", temporal, errno);
  fd.close_checked("el archivo " + temporal);
  if (::rename(temporal.c_str(), ruta.c_str()) != 0) fallo("renombrar el archivo", temporal, errno);
  sincronizar_carpeta(carpeta_de(ruta));
}

}  // namespace sanabase
