/*
 * Works with files kept beside a backup, choosing and recognising them by name alone and holding
 * no state between calls. Two name tests, one for dated copies and one for damaged ones, are
 * passed to a shared folder scan that also requires a regular file and sorts the result. Making
 * room renames the current file before a new one takes its name; pruning then relies on the scan's
 * order to delete from the front. System failures are thrown as runtime_error, apart from the
 * absences each step tolerates.
 */
#include "util/generaciones.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/texto.h"

namespace sanabase {

namespace {

constexpr const char* EXTENSION = ".fbk";
constexpr std::size_t LARGO_FECHA = 15;  // AAAAMMDD_HHMMSS

// "{base}" of "{carpeta}/{base}.fbk".
std::string base_de(const std::string& ruta) {
  std::string nombre = nombre_de(ruta);
  const std::string ext(EXTENSION);
  // The strict size test leaves a file called just ".fbk" whole, so the base is not empty on that
  // account, and it keeps the subtraction from wrapping.
  if (nombre.size() > ext.size() && nombre.compare(nombre.size() - ext.size(), ext.size(), ext) == 0) {
    nombre.resize(nombre.size() - ext.size());
  }
  return nombre;
}

// A failed fstatat counts as "not regular", so an entry that vanishes during the scan is skipped
// rather than reported.
bool es_regular_sin_seguir(int dir, const std::string& nombre) {
  struct stat info;
  return ::fstatat(dir, nombre.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string nombre_generacion(const std::string& ruta, std::time_t cuando) {
  return carpeta_de(ruta) + "/" + base_de(ruta) + "_" + marca_de_tiempo(cuando) + EXTENSION;
}

bool es_generacion_de(const std::string& nombre, const std::string& ruta) {
  const std::string prefijo = base_de(ruta) + "_";
  const std::string ext(EXTENSION);
  // The exact length is what separates companies sharing a prefix: for ACME.fbk it is 5 + 15 + 4 =
  // 24, while ACME_NORTE_20240131_235959.fbk has 30 characters. It also keeps the indexing below
  // in range.
  if (nombre.size() != prefijo.size() + LARGO_FECHA + ext.size()) return false;
  if (nombre.compare(0, prefijo.size(), prefijo) != 0) return false;
  if (nombre.compare(nombre.size() - ext.size(), ext.size(), ext) != 0) return false;
  for (std::size_t i = 0; i < LARGO_FECHA; ++i) {
    const char c = nombre[prefijo.size() + i];
    // Only the shape is checked, eight digits, "_" and six digits; 99999999_999999 would pass.
    if (i == 8 ? c != '_' : !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

namespace {

// The regular files (not links) of `ruta`'s folder whose names `es_suyo` accepts, sorted by name.
std::vector<std::string> listar_de(const std::string& ruta,
                                   bool (*es_suyo)(const std::string&, const std::string&)) {
  const std::string carpeta = carpeta_de(ruta);
  Fd dir = abrir_carpeta(carpeta);
  // fdopendir takes the descriptor over; a duplicate keeps `dir` for fstatat.
  const int copia = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  if (copia < 0) {
    throw std::runtime_error(texto_no_fue_posible("leer la carpeta " + carpeta, errno));
  }
  std::unique_ptr<DIR, int (*)(DIR*)> listado(::fdopendir(copia), ::closedir);
  if (!listado) {
    // A failed fdopendir leaves the duplicate with the caller, and close may change errno, so the
    // error is saved first.
    const int err = errno;
    ::close(copia);
    throw std::runtime_error(texto_no_fue_posible("leer la carpeta " + carpeta, err));
  }
  std::vector<std::string> nombres;
  // readdir returns null both at the end and on failure; only errno tells them apart, so it is
  // cleared before each call, also because the checks in the loop may set it.
  errno = 0;
  while (const dirent* e = ::readdir(listado.get())) {
    const std::string nombre = e->d_name;
    if (es_suyo(nombre, ruta) && es_regular_sin_seguir(dir.get(), nombre)) nombres.push_back(nombre);
    errno = 0;
  }
  if (errno != 0) {
    throw std::runtime_error(texto_no_fue_posible("leer la carpeta " + carpeta, errno));
  }
  std::sort(nombres.begin(), nombres.end());
  std::vector<std::string> rutas;
  for (const std::string& n : nombres) rutas.push_back(carpeta + "/" + n);
  return rutas;
}

// "{nombre}.danado" or "{nombre}.{n}.danado", as apartar_danado names them.
bool es_apartado_de(const std::string& nombre, const std::string& ruta) {
  const std::string base = nombre_de(ruta) + ".";
  const std::string fin = "danado";
  // The combined length stops the prefix and the ending from overlapping. For ACME.fbk.2.danado
  // the middle left over is "2.", and for ACME.fbk.danado it is empty.
  if (nombre.size() < base.size() + fin.size() || nombre.compare(0, base.size(), base) != 0 ||
      nombre.compare(nombre.size() - fin.size(), fin.size(), fin) != 0) {
    return false;
  }
  const std::string medio = nombre.substr(base.size(), nombre.size() - base.size() - fin.size());
  if (medio.empty()) return true;
  if (medio.size() < 2 || medio.back() != '.') return false;
  return std::all_of(medio.begin(), medio.end() - 1,
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

std::vector<std::string> generaciones_de(const std::string& ruta) {
  // The date in the name sorts as text.
  return listar_de(ruta, es_generacion_de);
}

std::vector<std::string> apartados_de(const std::string& ruta) {
  return listar_de(ruta, es_apartado_de);
}

void conservar_anterior(const std::string& ruta, int conservar, std::optional<std::time_t> escrito) {
  if (conservar <= 1) return;
  struct stat info;
  if (::lstat(ruta.c_str(), &info) != 0) {
    if (errno == ENOENT) return;
    throw std::runtime_error(texto_no_fue_posible("leer el archivo " + ruta, errno));
  }
  // A link or a folder under this name is left where it is.
  if (!S_ISREG(info.st_mode)) return;
  // Two backups within one second: the later takes the next free second.
  // A file's modification time is whatever last touched it; the recorded time is the backup's own.
  std::time_t cuando = escrito.value_or(info.st_mtime);
  std::string destino = nombre_generacion(ruta, cuando);
  struct stat ocupado;
  while (::lstat(destino.c_str(), &ocupado) == 0) destino = nombre_generacion(ruta, ++cuando);
  // The loop ends on the first failing lstat, and only ENOENT means the name is free; any other
  // error leaves that unknown, so nothing is renamed.
  if (errno != ENOENT) {
    throw std::runtime_error(texto_no_fue_posible("leer el archivo " + destino, errno));
  }
  renombrar_sin_reemplazar(ruta, destino);
}

std::string apartar_danado(const std::string& ruta) {
  std::string destino = ruta + ".danado";
  struct stat ocupado;
  // Numbering starts at 2 because the plain name counts as the first; es_apartado_de must accept
  // whatever form is built here.
  for (int n = 2; ::lstat(destino.c_str(), &ocupado) == 0; ++n)
    destino = ruta + "." + std::to_string(n) + ".danado";
  if (errno != ENOENT) {
    throw std::runtime_error(texto_no_fue_posible("leer el archivo " + destino, errno));
  }
  renombrar_sin_reemplazar(ruta, destino);
  return destino;
}

void podar_generaciones(const std::string& ruta, int conservar) {
  const std::vector<std::string> fechadas = generaciones_de(ruta);
  // The current backup takes one of the places. With 5 dated files and conservar 3, quedan is 2
  // and indexes 0 to 2 are deleted; with 1 or less, all the dated files go.
  const std::size_t quedan = conservar > 1 ? static_cast<std::size_t>(conservar - 1) : 0;
  if (fechadas.size() <= quedan) return;
  const std::string carpeta = carpeta_de(ruta);
  Fd dir = abrir_carpeta(carpeta);
  for (std::size_t i = 0; i + quedan < fechadas.size(); ++i) {
    const std::string nombre = nombre_de(fechadas[i]);
    // A file already gone is the wanted result, so ENOENT is not a failure.
    if (::unlinkat(dir.get(), nombre.c_str(), 0) != 0 && errno != ENOENT) {
      throw std::runtime_error(texto_no_fue_posible("borrar el respaldo anterior " + fechadas[i], errno));
    }
  }
  // Syncing the folder makes the removals themselves durable, since they change its entries.
  if (::fsync(dir.get()) != 0) {
    throw std::runtime_error(texto_no_fue_posible("sincronizar la carpeta " + carpeta, errno));
  }
}

}  // namespace sanabase
