/*
 * Compares the bytes a company's cycle needs with the bytes free on the file systems it writes to,
 * and words the shortage for the log. falta_de_espacio does the sum before the cycle and returns
 * the text or nothing; checar_espacio_libre throws that text as an ErrorEmpresa.
 * checar_espacio_restauracion asks again just for the restore, measuring the archived original.
 * The database paths come from estado(), so they must be set before a check runs.
 */
#include "mantenimiento/espacio.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "mantenimiento/herramientas.h"
#include "util/archivos.h"
#include "util/error_sistema.h"

namespace sanabase {

namespace {

// The device number travels with the free bytes so that two folders on one file system are not
// counted as two separate supplies.
struct Sistema {
  dev_t dispositivo;
  std::int64_t libres;
};

Sistema sistema_de(const std::string& carpeta) {
  struct stat info;
  struct statvfs vfs;
  if (::stat(carpeta.c_str(), &info) != 0 || ::statvfs(carpeta.c_str(), &vfs) != 0) {
    throw std::runtime_error("No fue posible leer el espacio libre de la carpeta " + carpeta + ": " +
                             texto_error_sistema(errno));
  }
  // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize: 1000 blocks
  // of 4096 bytes give 4096000. Both are widened first so the product is computed in 64 bits.
  return {info.st_dev, static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize)};
}

// Size of a regular file that the cycle deletes before it needs the space; 0 otherwise.
std::int64_t liberable(const std::string& ruta) {
  struct stat info;
  // lstat looks at the name itself: a symbolic link counts 0, because deleting it frees nothing of
  // its target. A missing file counts 0 too.
  if (::lstat(ruta.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return info.st_size;
}

std::string texto(const std::string& carpeta, std::int64_t necesarios, std::int64_t libres,
                  const std::string& consecuencia = SIN_CAMBIOS, const char* para = "el mantenimiento de ") {
  return std::string(PREFIJO_ERROR) + "No hay espacio libre suficiente en la carpeta " + carpeta + " para " +
         para + estado().empresa + ": se necesitan " + std::to_string(necesarios) + " bytes y hay " +
         std::to_string(libres) + " bytes libres. " + consecuencia;
}

// The folder, or when the cycle has yet to create it (--check asks before any run has), the
// nearest one above it: the file system that it will be created on.
std::string carpeta_existente(std::string carpeta) {
  while (!es_carpeta(carpeta) && carpeta != "/" && carpeta != ".") carpeta = carpeta_de(carpeta);
  // Stopping at "/" and "." ends the climb even when no folder on the way exists.
  return carpeta;
}

}  // namespace

std::optional<std::string> falta_de_espacio(const std::string& consecuencia) {
  const RunState& st = estado();
  struct stat bd;
  // No value means that no shortage was found, which includes a database whose size cannot be
  // read.
  if (::stat(st.ruta_bd_actual.c_str(), &bd) != 0) return std::nullopt;
  const std::int64_t tamano = bd.st_size;
  const std::string carpeta_datos = carpeta_de(st.ruta_bd_actual);
  const std::string carpeta_respaldo = carpeta_existente(carpeta_de(st.ruta_respaldo_bd_actual));
  const Sistema datos = sistema_de(carpeta_datos);
  const Sistema respaldo = sistema_de(carpeta_respaldo);
  // The move aside deletes the previous archived file, and the backup step an unfinished backup.
  const std::int64_t libres_datos = datos.libres + liberable(st.ruta_archivar_bd_actual);
  const std::int64_t libres_respaldo = respaldo.libres + liberable(ruta_respaldo_temporal());

  // On one file system the backup and the restored database draw on the same free bytes, so the
  // need is twice the size plus the margin: 10 GB asks for 20 GB and the margin. The free bytes
  // are counted once, with both deletable files added.
  if (datos.dispositivo == respaldo.dispositivo) {
    const std::int64_t necesarios = 2 * tamano + MARGEN_ESPACIO;
    const std::int64_t libres = libres_datos + liberable(ruta_respaldo_temporal());
    if (libres < necesarios) return texto(carpeta_datos, necesarios, libres, consecuencia);
    return std::nullopt;
  }
  // On separate file systems each side must hold one file of the database's size; only the data
  // side adds the margin.
  if (libres_respaldo < tamano) return texto(carpeta_respaldo, tamano, libres_respaldo, consecuencia);
  if (libres_datos < tamano + MARGEN_ESPACIO)
    return texto(carpeta_datos, tamano + MARGEN_ESPACIO, libres_datos, consecuencia);
  return std::nullopt;
}

void checar_espacio_libre(const std::string& consecuencia) {
  if (auto falta = falta_de_espacio(consecuencia)) throw ErrorEmpresa(*falta);
}

void checar_espacio_restauracion() {
  const RunState& st = estado();
  struct stat original;
  if (::stat(st.ruta_archivar_bd_actual.c_str(), &original) != 0) return;  // the restore will say it
  const std::string carpeta = carpeta_de(st.ruta_restaurar);
  // By now the original stands under its archive name, so its size is the estimate for the
  // restored file.
  const std::int64_t necesarios = original.st_size + MARGEN_ESPACIO;
  const std::int64_t libres = sistema_de(carpeta).libres;
  if (libres < necesarios) {
    throw ErrorEmpresa(texto(carpeta, necesarios, libres,
                             "No se restauró; la base de datos original vuelve a su nombre.", "restaurar "));
  }
}

}  // namespace sanabase
