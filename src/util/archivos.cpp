/*
 * Reads, creates, renames and deletes files and folders straight through Linux system calls, and
 * turns failures into exceptions whose text names the path. The work mostly goes through open
 * descriptors, so that what was checked is also what gets used, even if the name changes hands
 * meanwhile. Writers follow one order for durability: contents are flushed first, then the name is
 * set by a rename, then the folder holding it is flushed. The yes/no questions about a path answer
 * false when the path cannot be examined, instead of throwing.
 */
#include "util/archivos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/texto.h"

namespace sanabase {

namespace {
// The error number is passed in, not read from errno here, because building the message or an
// earlier cleanup call could overwrite it.
[[noreturn]] void fallo(const std::string& que, const std::string& ruta, int err) {
  throw std::runtime_error(texto_no_fue_posible(que + " " + ruta, err));
}

// The components of a path below its existing top ("/" or the working folder).
std::vector<std::string> componentes(const std::string& ruta) {
  // Empty pieces are skipped, so "/var//log/" gives "var" and "log". For "a/b" (size 3) the start
  // moves 0, 2, 4, and 4 ends the loop. "." and ".." are kept as ordinary components.
  std::vector<std::string> partes;
  std::size_t inicio = 0;
  while (inicio <= ruta.size()) {
    std::size_t fin = ruta.find('/', inicio);
    if (fin == std::string::npos) fin = ruta.size();
    if (fin > inicio) partes.push_back(ruta.substr(inicio, fin - inicio));
    inicio = fin + 1;
  }
  return partes;
}

// Creates the missing folders of `ruta` one by one, each through its parent's descriptor, and
// calls `ajustar` with the descriptor of each folder it created.
template <class Ajuste>
void crear_por_descriptor(const std::string& ruta, Ajuste ajustar) {
  // An absolute path starts at "/" and a relative one at the working folder. An empty path is
  // refused first because the next line reads its first character.
  if (ruta.empty()) throw std::runtime_error("No fue posible crear la carpeta: la ruta está vacía.");
  std::string hecho = ruta[0] == '/' ? "/" : ".";
  Fd actual(::open(hecho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!actual) fallo("abrir la carpeta", hecho, errno);
  for (const std::string& parte : componentes(ruta)) {
    // This text only serves messages and the callback; the folders are reached through
    // descriptors. From "/" it grows as "/var", "/var/log"; from "." it grows as "a", "a/b",
    // without a leading "./".
    const std::string siguiente = (hecho == "/" ? "/" : hecho == "." ? "" : hecho + "/") + parte;
    bool nueva = false;
    // A new folder starts closed to group and others, and stays so until the callback widens it.
    // If the name already exists, whoever made it, the folder is entered but not adjusted.
    if (::mkdirat(actual.get(), parte.c_str(), 0700) == 0) {
      nueva = true;
    } else if (errno != EEXIST) {
      fallo("crear la carpeta", siguiente, errno);
    }
    // An existing folder may be a link the administrator made; a new one must be the one we made.
    Fd hija(
        ::openat(actual.get(), parte.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (nueva ? O_NOFOLLOW : 0)));
    if (!hija) fallo("abrir la carpeta", siguiente, errno);
    if (nueva) {
      struct stat info;
      if (::fstat(hija.get(), &info) != 0) fallo("leer los datos de la carpeta", siguiente, errno);
      // O_NOFOLLOW already rules out a link; the owner check rules out a real folder put there by
      // another account. It must come before the callback, which changes owner and permissions.
      if (info.st_uid != ::geteuid()) {
        throw std::runtime_error("No fue posible crear la carpeta " + siguiente +
                                 ": otra cuenta la reemplazó mientras se creaba.");
      }
      ajustar(hija.get(), siguiente);
    }
    actual = std::move(hija);
    hecho = siguiente;
  }
}

}  // namespace

// Reads from byte 0 with explicit offsets, so the descriptor's own position neither matters nor
// moves. The descriptor must be seekable: pread on a pipe fails with ESPIPE. There is no size
// limit, so the whole content ends up in memory.
std::string leer_descriptor_completo(int fd, const std::string& descripcion) {
  std::string contenido;
  char buf[65536];
  for (off_t desde = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, desde);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(texto_no_fue_posible("leer " + descripcion, errno));
    }
    if (n == 0) break;
    contenido.append(buf, static_cast<std::size_t>(n));
    desde += n;
  }
  return contenido;
}

std::string leer_archivo_completo(const std::string& ruta, const std::string& descripcion) {
  // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO; the read then fails
  // instead of hanging. O_NOCTTY keeps a terminal from becoming the controlling one.
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) fallo("abrir " + descripcion, ruta, errno);
  return leer_descriptor_completo(fd.get(), descripcion + " " + ruta);
}

namespace {

const char* clase_de_archivo(mode_t modo) {
  if (S_ISDIR(modo)) return "una carpeta";
  if (S_ISFIFO(modo)) return "una FIFO";
  if (S_ISCHR(modo) || S_ISBLK(modo)) return "un dispositivo";
  if (S_ISSOCK(modo)) return "un socket";
  return "un archivo especial";
}

}  // namespace

// Stricter than leer_archivo_completo: the file must be regular and no larger than
// TAMANO_MAXIMO_AJUSTES. Type and size are taken from the open descriptor, so they describe the
// very file that is read.
std::string leer_archivo_de_ajustes(const std::string& ruta, const std::string& descripcion) {
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) fallo("abrir " + descripcion, ruta, errno);
  const std::string no_se_lee = "No fue posible leer " + descripcion + " " + ruta;
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    throw std::runtime_error(texto_no_fue_posible("leer " + descripcion + " " + ruta + " (fstat)", errno));
  }
  if (!S_ISREG(info.st_mode)) {
    throw std::runtime_error(no_se_lee + " (fstat): no es un archivo regular, es " +
                             clase_de_archivo(info.st_mode) + ".");
  }
  // Builds the exception without throwing it, so that each use is a visible throw and the function
  // needs no return after the loop.
  const auto demasiado = [&](const char* llamada, off_t tamano) {
    return std::runtime_error(no_se_lee + " (" + llamada + "): tiene " + std::to_string(tamano) +
                              " bytes, y no puede pasar de " + std::to_string(TAMANO_MAXIMO_AJUSTES) + ".");
  };
  if (info.st_size > TAMANO_MAXIMO_AJUSTES) throw demasiado("fstat", info.st_size);
  std::string contenido;
  char buf[65536];
  // Read to the limit and one byte past it: a file that grows meanwhile is refused, never read on.
  while (contenido.size() <= static_cast<std::size_t>(TAMANO_MAXIMO_AJUSTES)) {
    // The length read so far doubles as the next offset, so an interrupted call simply repeats the
    // same read.
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, static_cast<off_t>(contenido.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(no_se_lee + " (pread): " + texto_error_sistema(errno));
    }
    // A file of exactly the maximum size gets one more round, reads 0 bytes here and is accepted.
    if (n == 0) return contenido;
    contenido.append(buf, static_cast<std::size_t>(n));
  }
  throw demasiado("pread", static_cast<off_t>(contenido.size()));
}

bool es_carpeta(const std::string& ruta) {
  struct stat st;
  return !ruta.empty() && ::stat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool es_archivo_regular(const std::string& ruta) {
  struct stat st;
  return !ruta.empty() && ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Uses lstat, so a symbolic link whose target is gone still counts as existing: the name is taken,
// which is what matters before a rename.
bool existe(const std::string& ruta) {
  struct stat st;
  return !ruta.empty() && ::lstat(ruta.c_str(), &st) == 0;
}

// Judged by device number, not by name: on Linux the null device is character device 1:3, so a
// link to it or another node with the same numbers also counts.
bool es_dispositivo_nulo(const std::string& ruta) {
  struct stat st;
  return !ruta.empty() && ::stat(ruta.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 &&
         minor(st.st_rdev) == 3;
}

Fd abrir_carpeta(const std::string& ruta) {
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) fallo("abrir la carpeta", ruta, errno);
  return fd;
}

void crear_carpetas(const std::string& ruta) {
  crear_por_descriptor(ruta, [](int, const std::string&) {});
}

// The model is examined before anything is created, so a missing model fails without leaving
// folders behind.
void crear_carpetas_como(const std::string& ruta, const std::string& modelo) {
  struct stat ref;
  if (::stat(modelo.c_str(), &ref) != 0) fallo("leer los permisos de la carpeta", modelo, errno);
  crear_por_descriptor(ruta, [&ref](int fd, const std::string& nueva) {
    if (::fchown(fd, ref.st_uid, ref.st_gid) != 0 && errno != EPERM) {
      fallo("cambiar el dueño de la carpeta", nueva, errno);
    }
    // The mode is widened only after the change of group, so the folder is not opened to the group
    // it was created with and then handed over. The mask drops the file type bits, which st_mode
    // also carries.
    if (::fchmod(fd, ref.st_mode & 07777) != 0) fallo("cambiar los permisos de la carpeta", nueva, errno);
  });
}

void crear_carpetas_para_el_grupo_de(const std::string& ruta, const std::string& modelo) {
  struct stat ref;
  if (::stat(modelo.c_str(), &ref) != 0) fallo("leer los permisos de la carpeta", modelo, errno);
  crear_por_descriptor(ruta, [&ref](int fd, const std::string& nueva) {
    // An owner of -1 leaves the owner unchanged; only the group is set.
    if (::fchown(fd, static_cast<uid_t>(-1), ref.st_gid) != 0) {
      // Not a member of that group: the folder stays the owner's alone.
      if (errno == EPERM) return;
      fallo("cambiar el grupo de la carpeta", nueva, errno);
    }
    // Only the group's read and search bits are copied, never its write bit nor anything for
    // others: a model of 0775 gives 0750, and one of 0700 gives 0700.
    if (::fchmod(fd, 0700 | (ref.st_mode & 0050)) != 0)
      fallo("cambiar los permisos de la carpeta", nueva, errno);
  });
}

// O_EXCL makes the call fail if the name exists in any form, a link included, so the caller knows
// the file is new and empty.
Fd crear_archivo_nuevo(const std::string& ruta, const std::string& descripcion, bool lectura) {
  Fd fd(
      ::open(ruta.c_str(), (lectura ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) fallo("crear " + descripcion, ruta, errno);
  return fd;
}

// Creates the file or opens one already there, accepting it only if it is a regular file of this
// account that no other account may write through its mode and that has a single name.
Fd abrir_archivo_para_anexar(const std::string& ruta, const std::string& descripcion) {
  const auto rechazar = [&](const char* motivo) {
    throw std::runtime_error("No fue posible crear " + descripcion + " " + ruta + ": ya existe y " + motivo +
                             ".");
  };
  // Three rounds: a file removed between the two opens is simply created on the next one.
  for (int vuelta = 0; vuelta < 3; ++vuelta) {
    Fd nuevo(::open(ruta.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (nuevo) return nuevo;
    if (errno != EEXIST) fallo("crear " + descripcion, ruta, errno);
    // Non-blocking, so that a FIFO planted at the name cannot hold the run; it is refused below.
    Fd existente(::open(ruta.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    // ENOENT means the file vanished after the exclusive create found it, so the next round tries
    // to create it. ELOOP comes from O_NOFOLLOW meeting a link at the last component.
    if (!existente) {
      if (errno == ENOENT) continue;
      if (errno == ELOOP) rechazar("es un enlace simbólico");
      if (errno == EISDIR) rechazar("no es un archivo regular");
      fallo("abrir " + descripcion, ruta, errno);
    }
    struct stat info;
    if (::fstat(existente.get(), &info) != 0) fallo("leer los datos de " + descripcion, ruta, errno);
    if (!S_ISREG(info.st_mode)) rechazar("no es un archivo regular");
    if (info.st_uid != ::geteuid()) rechazar("pertenece a otra cuenta");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) rechazar("otras cuentas pueden escribir en él");
    // A hard link would make the log append to whatever file it names.
    if (info.st_nlink != 1) rechazar("tiene otros nombres (enlaces duros)");
    return existente;
  }
  throw std::runtime_error("No fue posible crear " + descripcion + " " + ruta +
                           ": otra cuenta lo crea y lo borra una y otra vez.");
}

// "a" gives ".", "/a" gives "/", "/a/b" gives "/a". With a trailing slash, "/a/b/" gives "/a/b",
// and nombre_de gives an empty name.
std::string carpeta_de(const std::string& ruta) {
  auto pos = ruta.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return ruta.substr(0, pos);
}

std::string nombre_de(const std::string& ruta) {
  auto pos = ruta.find_last_of('/');
  return pos == std::string::npos ? ruta : ruta.substr(pos + 1);
}

// Turns a path into a single file name. Components are joined with "-", and other characters
// become "_" and two hex digits, so a literal "-" (_2d) cannot be mistaken for a separator:
// "/srv/mi_db.fdb" becomes "srv-mi_5fdb.fdb". A leading slash leaves no trace, so "/a" and "a"
// give the same name.
std::string nombre_de_ruta(const std::string& ruta) {
  static const char* const HEX = "0123456789abcdef";
  std::string r;
  for (const std::string& parte : partir(ruta, '/')) {
    if (parte.empty() || parte == ".") continue;
    if (!r.empty()) r += '-';
    for (std::size_t i = 0; i < parte.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(parte[i]);
      const bool alfanumerico = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
      // A dot that begins a component is encoded, so the result never starts with one: ".."
      // becomes "_2e.".
      if (alfanumerico || (c == '.' && i > 0)) {
        r += static_cast<char>(c);
      } else {
        r += '_';
        r += HEX[c >> 4];
        r += HEX[c & 0xf];
      }
    }
  }
  // The root alone, or a path of nothing but '/' and '.'.
  return r.empty() ? "-" : r;
}

void sincronizar_carpeta(const std::string& ruta_carpeta) {
  Fd fd = abrir_carpeta(ruta_carpeta);
  if (::fsync(fd.get()) != 0) fallo("sincronizar la carpeta", ruta_carpeta, errno);
}

// On false the reason is in errno, and part of the data may already have been written. Short
// writes continue from the first unwritten byte.
bool intentar_escribir_todo(int fd, const std::string& datos) {
  std::size_t hecho = 0;
  while (hecho < datos.size()) {
    ssize_t n = ::write(fd, datos.data() + hecho, datos.size() - hecho);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // Nothing written and no error: trying again would spin forever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    hecho += static_cast<std::size_t>(n);
  }
  return true;
}

void escribir_todo(int fd, const std::string& datos, const std::string& destino) {
  if (!intentar_escribir_todo(fd, datos)) {
    throw std::runtime_error(texto_no_fue_posible("escribir en " + destino, errno));
  }
}

// Readers of the path see either the old contents or the new, never a mixture. The temporary file
// sits in the same folder, so the rename stays within one file system. Its name is fixed, so two
// writers of the same path must not run at once. The descriptor returned is write-only and belongs
// to the file now in place.
Fd escribir_archivo_durable(const std::string& ruta, const std::string& contenido) {
  const std::string carpeta = carpeta_de(ruta);
  const std::string nombre = nombre_de(ruta);
  const std::string temporal = nombre + ".tmp";
  Fd dir = abrir_carpeta(carpeta);
  // A file or link planted at the temporary name is removed, never written through.
  if (::unlinkat(dir.get(), temporal.c_str(), 0) != 0 && errno != ENOENT) {
    fallo("borrar el archivo", carpeta + "/" + temporal, errno);
  }
  Fd fd(::openat(dir.get(), temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) fallo("crear el archivo", carpeta + "/" + temporal, errno);
  escribir_todo(fd.get(), contenido, "el archivo " + carpeta + "/" + temporal);
  // Must precede the rename: otherwise a crash could leave the final name pointing at contents
  // that never reached the disk.
  if (::fsync(fd.get()) != 0) fallo("sincronizar el archivo", carpeta + "/" + temporal, errno);
  if (::renameat(dir.get(), temporal.c_str(), dir.get(), nombre.c_str()) != 0) {
    fallo("renombrar el archivo", carpeta + "/" + temporal, errno);
  }
  if (::fsync(dir.get()) != 0) fallo("sincronizar la carpeta", carpeta, errno);
  return fd;
}

// Overwrites from `desde` without truncating, so older bytes past the new content remain. With
// `desde` 100 and 40 bytes done, the next write goes to 140. A crash midway can leave old and new
// bytes mixed.
void reescribir_en_sitio(int fd, const std::string& contenido, const std::string& ruta, off_t desde) {
  std::size_t hecho = 0;
  while (hecho < contenido.size()) {
    const ssize_t n =
        ::pwrite(fd, contenido.data() + hecho, contenido.size() - hecho, desde + static_cast<off_t>(hecho));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fallo("escribir en el archivo", ruta, n == 0 ? EIO : errno);
    hecho += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd) != 0) fallo("sincronizar el archivo", ruta, errno);
}

// Only the folder is resolved; the last component is kept as written, so it may be missing or be a
// link. If the folder cannot be resolved, its path is merely made absolute.
std::string ruta_resuelta(const std::string& ruta) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path carpeta = fs::canonical(fs::path(carpeta_de(ruta)), ec);
  if (ec) carpeta = fs::absolute(fs::path(carpeta_de(ruta)), ec);
  return (carpeta / nombre_de(ruta)).string();
}

// Compares the folders that contain the two paths, not the paths themselves: "/x/a" and "/x/b"
// match. Comparing device and inode also matches one folder spelled in different ways.
bool misma_carpeta(const std::string& a, const std::string& b) {
  struct stat ia, ib;
  return ::stat(carpeta_de(a).c_str(), &ia) == 0 && ::stat(carpeta_de(b).c_str(), &ib) == 0 &&
         ia.st_dev == ib.st_dev && ia.st_ino == ib.st_ino;
}

void renombrar_sin_reemplazar(const std::string& origen, const std::string& destino) {
  if (::renameat2(AT_FDCWD, origen.c_str(), AT_FDCWD, destino.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved at once, because the existe call below can overwrite errno.
    const int error = errno;
    // A file system without the flag: the check and the rename are then two steps.
    if ((error != EINVAL && error != ENOSYS) || existe(destino)) {
      throw std::runtime_error(texto_no_fue_posible("renombrar el archivo " + origen + " a " + destino,
                                                    error == EINVAL || error == ENOSYS ? EEXIST : error));
    }
    renombrar_archivo(origen, destino);
    return;
  }
  sincronizar_carpeta(carpeta_de(destino));
}

namespace {

bool mismo_inodo(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The reserve: an empty regular file with no permissions, so that the server cannot open it.
struct stat reserva_lista(const std::string& reserva) {
  // Mode 0 applies to later opens, so this descriptor can still be used for the sync. A reserve
  // left by an earlier run gives EEXIST and goes through the same checks below.
  Fd fd(::open(reserva.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0));
  if (fd) {
    if (::fsync(fd.get()) != 0) fallo("sincronizar el archivo", reserva, errno);
    sincronizar_carpeta(carpeta_de(reserva));
  } else if (errno != EEXIST) {
    fallo("crear el archivo", reserva, errno);
  }
  struct stat info;
  if (::lstat(reserva.c_str(), &info) != 0) fallo("leer los datos del archivo", reserva, errno);
  if (!S_ISREG(info.st_mode) || info.st_size != 0 || (info.st_mode & 0777) != 0) {
    throw std::runtime_error("El archivo " + reserva +
                             " no es la reserva vacía y sin permisos que se esperaba; no se usó.");
  }
  return info;
}

}  // namespace

// Claims the name first: a hard link to the reserve is put at `destino`, which fails if the name
// is taken. After the wait, the real file is renamed over that link. The reserve keeps its own
// name throughout, ready for another use.
void dar_nombre_tras_reserva(const std::string& origen, const std::string& destino,
                             const std::string& reserva, std::chrono::milliseconds espera) {
  // Kept to recognise the reserve later: its link at `destino` has the same device and inode.
  const struct stat de_reserva = reserva_lista(reserva);
  auto fallo_renombrar = [&](int error) {
    throw std::runtime_error(texto_no_fue_posible("renombrar el archivo " + origen + " a " + destino, error));
  };
  if (::link(reserva.c_str(), destino.c_str()) != 0) {
    // A file system without hard links can only rename, as before.
    if (errno == EPERM || errno == EOPNOTSUPP) return renombrar_sin_reemplazar(origen, destino);
    fallo_renombrar(errno);
  }
  std::this_thread::sleep_for(espera);
  // The file replaces the reserve's link in one rename, so that no moment leaves an empty file under
  // `origen`'s name, where a later run would take it for the file.
  struct stat en_destino;
  const bool leido = ::lstat(destino.c_str(), &en_destino) == 0;
  // Zero means that the name could be examined but belongs to a different file, which selects the
  // other message below.
  const int error = leido ? 0 : errno;
  if (!leido || !mismo_inodo(en_destino, de_reserva)) {
    throw std::runtime_error(texto_no_fue_posible(
        "renombrar el archivo " + origen + " a " + destino,
        error != 0 ? texto_error_sistema(error) : "otro archivo tomó ese nombre mientras tanto"));
  }
  if (::rename(origen.c_str(), destino.c_str()) != 0) {
    const int fallo_rename = errno;
    // The claim is withdrawn only if the name still leads to the reserve, so another program's
    // file is not deleted. Removing this link leaves the reserve itself in place.
    if (::lstat(destino.c_str(), &en_destino) == 0 && mismo_inodo(en_destino, de_reserva))
      ::unlink(destino.c_str());
    fallo_renombrar(fallo_rename);
  }
  sincronizar_carpeta(carpeta_de(destino));
}

// Replaces `destino` if it exists; renombrar_sin_reemplazar is the variant that refuses. Both
// names must be on the same file system, since rename does not copy.
void renombrar_archivo(const std::string& origen, const std::string& destino) {
  if (::rename(origen.c_str(), destino.c_str()) != 0) {
    throw std::runtime_error(texto_no_fue_posible("renombrar el archivo " + origen + " a " + destino, errno));
  }
  sincronizar_carpeta(carpeta_de(destino));
}

void borrar_archivo(const std::string& ruta) {
  if (::unlink(ruta.c_str()) != 0) {
    // A file already gone counts as deleted, and the folder is then not synced.
    if (errno == ENOENT) return;
    fallo("borrar el archivo", ruta, errno);
  }
  sincronizar_carpeta(carpeta_de(ruta));
}

}  // namespace sanabase
