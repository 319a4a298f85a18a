/*
 * Deletes expired log files from the log folder and reports the outcome in the current log. The
 * run-level function takes the folder and its own log's name from the run state and the age from
 * the service settings; the deletion pass filters by name, then by file data, and gathers names
 * and failures into one result, which becomes at most two log lines. Files are checked and removed
 * relative to one open folder descriptor, so both steps act on the same folder even if its path
 * changes meanwhile.
 */
#include "ejecucion/logs_antiguos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"

namespace sanabase {

namespace {

constexpr std::time_t SEGUNDOS_POR_DIA = 24 * 60 * 60;

}  // namespace

bool es_nombre_de_log(const std::string& nombre) {
  static const std::string extension = ".log";
  // optimizar_ or restaurar_ (of one length) + AAAAMMDD_HHMMSS + .log
  static const std::string prefijo = "optimizar_";
  // Both prefixes have 10 characters, so a valid name has 10 + 15 + 4 = 29. Fixing the length
  // first keeps the indexing below inside the string.
  if (nombre.size() != prefijo.size() + 15 + extension.size()) return false;
  if (nombre.compare(0, prefijo.size(), prefijo) != 0 &&
      nombre.compare(0, prefijo.size(), "restaurar_") != 0) {
    return false;
  }
  if (nombre.compare(nombre.size() - extension.size(), extension.size(), extension) != 0) return false;
  for (std::size_t i = 0; i < 15; ++i) {
    const char c = nombre[prefijo.size() + i];
    // Index 8 is the underscore between date and time, as in 20240131_235959; the rest need only
    // be digits, not a real date. The cast matters because isdigit is undefined for negative char
    // values.
    if (i == 8 ? c != '_' : !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

LogsBorrados borrar_logs_antiguos(const std::string& carpeta, const std::string& propio, int dias,
                                  std::time_t ahora) {
  LogsBorrados r;
  if (dias <= 0) return r;
  // With `dias` 2 the limit lies 172800 seconds before `ahora`; a file written exactly at the
  // limit is kept.
  const std::time_t limite = ahora - static_cast<std::time_t>(dias) * SEGUNDOS_POR_DIA;
  Fd dir;
  try {
    dir = abrir_carpeta(carpeta);
  } catch (const std::exception& e) {
    r.fallas.push_back(e.what());
    return r;
  }
  // fdopendir takes the descriptor over; a duplicate keeps `dir` for fstatat and unlinkat.
  const int copia = ::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
  std::unique_ptr<DIR, int (*)(DIR*)> listado(copia < 0 ? nullptr : ::fdopendir(copia), ::closedir);
  if (!listado) {
    // Saved before close, which may overwrite errno. A failed fdopendir has not taken the
    // duplicate over, so it is closed here.
    const int err = errno;
    if (copia >= 0) ::close(copia);
    r.fallas.push_back(texto_no_fue_posible(
        "leer la carpeta de log " + carpeta + (copia < 0 ? " (fcntl)" : " (fdopendir)"), err));
    return r;
  }
  errno = 0;
  // readdir returns null both at the end and on failure, and only errno tells them apart. It must
  // therefore be zero before every call, whichever way the loop body ends.
  while (const dirent* e = ::readdir(listado.get())) {
    const std::string nombre = e->d_name;
    errno = 0;
    if (nombre == propio || !es_nombre_de_log(nombre)) continue;
    const std::string ruta = carpeta + "/" + nombre;
    struct stat info;
    // Not following links makes the data that of the link itself, which the regular-file test then
    // rejects. ENOENT means the file went away after it was listed, which is no failure.
    if (::fstatat(dir.get(), nombre.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) {
        r.fallas.push_back(texto_no_fue_posible("leer los datos del log " + ruta + " (fstatat)", errno));
      }
      errno = 0;
      continue;
    }
    // A link, a file of another account or one with a second name elsewhere is not the run's to remove.
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) continue;
    if (info.st_mtime >= limite) continue;
    if (::unlinkat(dir.get(), nombre.c_str(), 0) == 0) {
      ++r.borrados;
      r.nombres.push_back(nombre);
    } else if (errno != ENOENT) {  // another run sharing the folder removed it first
      r.fallas.push_back(texto_no_fue_posible("borrar el log antiguo " + ruta + " (unlink)", errno));
    }
    errno = 0;
  }
  if (errno != 0) {
    r.fallas.push_back(texto_no_fue_posible("leer la carpeta de log " + carpeta + " (readdir)", errno));
  }
  // readdir promises no order; the fixed-width timestamps make name order time order within each
  // prefix.
  std::sort(r.nombres.begin(), r.nombres.end());
  return r;
}

std::string texto_logs_borrados(const std::string& carpeta, int dias,
                                const std::vector<std::string>& nombres) {
  const std::size_t n = nombres.size();
  std::string texto = n == 1 ? "Se borró 1 log" : "Se borraron " + std::to_string(n) + " logs";
  texto += " de más de " + std::to_string(dias) + (dias == 1 ? " día" : " días") + " de la carpeta de log " +
           carpeta + ": ";
  // With 12 names, ten are listed and the text ends in " y 2 más.".
  for (std::size_t i = 0; i < n && i < MAXIMO_LOGS_NOMBRADOS; ++i) {
    if (i > 0) texto += ", ";
    texto += nombres[i];
  }
  if (n > MAXIMO_LOGS_NOMBRADOS) texto += " y " + std::to_string(n - MAXIMO_LOGS_NOMBRADOS) + " más";
  return texto + ".";
}

void borrar_logs_antiguos_de_la_corrida() {
  const RunState& st = estado();
  if (st.ruta_dir_log_file.empty()) return;
  int dias = 0;
  try {
    dias = service_settings().logs_kept_days;
  } catch (const std::exception&) {
    // The run reports a settings file it refuses before any database leaves service.
    return;
  }
  const LogsBorrados r =
      borrar_logs_antiguos(st.ruta_dir_log_file, nombre_de(st.ruta_log_file), dias, std::time(nullptr));
  if (!r.fallas.empty()) {
    // Only the first failure is given in full: with three, its text is followed by "(y 2 fallas
    // más como esta)".
    std::string linea = std::string(PREFIJO_ERROR) + r.fallas.front();
    if (r.fallas.size() > 1) linea += " (y " + std::to_string(r.fallas.size() - 1) + " fallas más como esta)";
    log(linea + ".", 0, true);
  }
  if (!r.nombres.empty()) log(texto_logs_borrados(st.ruta_dir_log_file, dias, r.nombres), 0, true);
}

}  // namespace sanabase
