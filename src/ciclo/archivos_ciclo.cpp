/*
 * Finds the working files that earlier cycles left in a company's folder, and guards each moment
 * when a database file gives up or takes a name. No state is kept between calls: each works from
 * the paths it is given and from what the disk or the server reports at that moment. The two
 * checks against the server throw before a name is relied on, while the reserve's path is derived
 * in one place so that taking the name and clearing a leftover link agree on it. Disk failures
 * surface as runtime_error carrying the system's error.
 */
#include "ciclo/archivos_ciclo.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "ejecucion/errores.h"
#include "ejecucion/mensajes.h"
#include "empresa/nombres_ocultos.h"
#include "empresa/rutas_empresa.h"
#include "firebird/estado_bd.h"
#include "firebird/servicio.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// How long the reserve stands under the company's name before the file takes it: far longer than an
// attachment takes from looking the name up to opening it.
constexpr std::chrono::milliseconds ESPERA_RESERVA{std::chrono::seconds(1)};

// How long the server may take to let go of a file its tool just used.
constexpr std::chrono::milliseconds ESPERA_NOMBRE_LIBRE{std::chrono::seconds(5)};

}  // namespace

std::vector<ArchivoSuelto> archivos_sueltos(const std::string& carpeta, const std::string& empresa) {
  std::vector<ArchivoSuelto> sueltos;
  DIR* dir = ::opendir(carpeta.c_str());
  if (dir == nullptr) {
    throw std::runtime_error(texto_no_fue_posible("leer la carpeta " + carpeta + " (opendir)", errno));
  }
  // This name is compared whole, unlike the hidden ones. With empresa "X" it is "X" +
  // POSTFIJO_RESTAURADA + ".fdb", and its entry leaves both flags false, like an ordinary restore.
  const std::string legado = empresa + POSTFIJO_RESTAURADA + ".fdb";
  // readdir returns null both at the end of the folder and on failure; only errno tells the two
  // apart.
  errno = 0;
  while (const dirent* e = ::readdir(dir)) {
    const std::string nombre = e->d_name;
    const bool original = es_nombre_oculto(nombre, empresa, POSTFIJO_ANT_TEMP);
    const bool con_sesiones = es_nombre_oculto(nombre, empresa, POSTFIJO_RESTAURADA_CON_SESIONES);
    if (!original && !con_sesiones && nombre != legado &&
        !es_nombre_oculto(nombre, empresa, POSTFIJO_RESTAURADA))
      continue;
    const std::string ruta = carpeta + "/" + nombre;
    if (es_archivo_regular(ruta)) sueltos.push_back({ruta, original, con_sesiones});
  }
  // Saved at once, because closedir may change errno.
  const int error = errno;
  ::closedir(dir);
  if (error != 0) {
    throw std::runtime_error(texto_no_fue_posible("leer la carpeta " + carpeta + " (readdir)", error));
  }
  // readdir promises no order; sorting by path gives callers the same sequence for the same files.
  std::sort(sueltos.begin(), sueltos.end(),
            [](const ArchivoSuelto& a, const ArchivoSuelto& b) { return a.ruta < b.ruta; });
  return sueltos;
}

bool archivar_original(const std::string& apartada, const std::string& archivo) {
  // Nothing to move also counts as success, so a repeated call after the rename returns true even
  // though `archivo` now exists. This test must therefore come before the one for an occupied
  // name.
  if (apartada == archivo || !es_archivo_regular(apartada)) return true;
  if (existe(archivo)) return false;
  renombrar_sin_reemplazar(apartada, archivo);
  return true;
}

void checar_nombre_libre(const std::string& ruta, const std::string& que) {
  if (esperar_bases_libres({ruta}, ESPERA_NOMBRE_LIBRE)) return;
  // The text tells the operator that the original gets its name back, so it suits only callers
  // whose failure path does that.
  throw ErrorEmpresa(
      std::string(PREFIJO_ERROR) + "El servidor Firebird tiene abierta una base de datos con el nombre " +
      ruta + ", y una sesión la mantiene abierta: con ese nombre el servidor daría esa base de datos y no " +
      que + ". Cierre la sesión que la usa; la base de datos original vuelve a su nombre.");
}

std::string ruta_reserva(const std::string& carpeta, const std::string& empresa) {
  return carpeta + "/." + empresa + "_RESERVA_ZTS.fdb";
}

void dar_nombre_de_empresa(const std::string& origen, const std::string& bd, const std::string& empresa) {
  // The reserve's folder comes from `bd`, not from `origen`, so quitar_reserva_del_nombre, which
  // knows only `bd`, computes the same path.
  dar_nombre_tras_reserva(origen, bd, ruta_reserva(carpeta_de(bd), empresa), ESPERA_RESERVA);
}

bool quitar_reserva_del_nombre(const std::string& bd, const std::string& empresa) {
  const std::string reserva = ruta_reserva(carpeta_de(bd), empresa);
  struct stat de_bd, de_reserva;
  // Device and inode must both match, since inode numbers repeat across file systems. lstat keeps
  // a symbolic link at `bd` from passing as the reserve. A missing file on either side, or a real
  // database under the name, gives false and nothing is deleted.
  if (::lstat(bd.c_str(), &de_bd) != 0 || ::lstat(reserva.c_str(), &de_reserva) != 0 ||
      de_bd.st_dev != de_reserva.st_dev || de_bd.st_ino != de_reserva.st_ino) {
    return false;
  }
  // Removes just one of the file's two names: the reserve keeps its inode under its own hidden
  // path.
  if (::unlink(bd.c_str()) != 0) {
    throw std::runtime_error(
        texto_no_fue_posible("borrar el enlace " + bd + " a la reserva " + reserva, errno));
  }
  sincronizar_carpeta(carpeta_de(bd));
  return true;
}

void checar_sin_base_sin_identidad(const std::string& bd, const std::string& empresa, MomentoSonda momento) {
  // The probe uses a hidden name of this cycle rather than `bd`, which already exists when the
  // check runs after the restore took its name.
  const std::optional<std::string> otra =
      base_sin_identidad(ruta_oculta(carpeta_de(bd), empresa, "_SONDA_ZTS", identidad_ciclo()));
  if (!otra) return;
  std::string efecto;
  // The moment changes only the explanation; a database found at any of the three throws, even
  // once the restore is in service.
  switch (momento) {
    case MomentoSonda::antes_de_apartar:
      efecto = "mientras el nombre " + bd +
               " no existiera, las sesiones que lo usan llegarían a esa base de " +
               "datos, así que la base de datos de " + empresa + " no se movió.";
      break;
    case MomentoSonda::antes_de_dar_nombre:
      efecto = "las sesiones que usaron el nombre " + bd +
               " mientras no existía pudieron llegar a esa base " +
               "de datos; la restauración no tomó el nombre y la base de datos original vuelve a su nombre.";
      break;
    case MomentoSonda::despues_de_dar_nombre:
      efecto = "la base de datos restaurada de " + empresa + " está en servicio con su nombre, pero las " +
               "sesiones que usen el nombre de una base de datos que no existe llegarían a " + *otra + ".";
      break;
  }
  throw ErrorEmpresa(std::string(PREFIJO_ERROR) + "El servidor Firebird da la base de datos " + *otra +
                     " a cualquier archivo que no existe (una sesión la abrió mientras su archivo tomaba "
                     "su nombre): " +
                     efecto + " Cierre todas las sesiones de " + *otra +
                     " (gfix -shut -force 0 y gfix -online) para que el servidor la abra de nuevo con su "
                     "archivo.");
}

}  // namespace sanabase
