#include "respaldos/copia_respaldo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "empresa/rutas_empresa.h"
#include "respaldos/respaldos_guardados.h"
#include "respaldos/resumen_sha256.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/generaciones.h"
#include "util/senales.h"

namespace sanabase {

namespace {

constexpr std::size_t BLOQUE = 1 << 20;

// Removes the temporary copy unless it took its name.
class TemporalDeCopia {
 public:
  explicit TemporalDeCopia(std::string ruta) : ruta_(std::move(ruta)) {}
  ~TemporalDeCopia() {
    if (!ruta_.empty()) ::unlink(ruta_.c_str());
  }
  TemporalDeCopia(const TemporalDeCopia&) = delete;
  TemporalDeCopia& operator=(const TemporalDeCopia&) = delete;
  void conservar() { ruta_.clear(); }

 private:
  std::string ruta_;
};

// Copies an earlier version made straight into the copy folder go to the data folder's own folder
// there: each whose SHA-256 is the one this data folder's history recorded for it. Any other file
// at those names may be another data folder's copy, and stays. Returns how many moved.
std::size_t trasladar_copias_heredadas(const RutasEmpresa& rutas,
                                       const std::vector<RegistroHistorial>& historial) {
  std::size_t movidas = 0;
  for (const RespaldoGuardado& g : respaldos_guardados(rutas.copia_heredada, historial)) {
    checar_interrupcion();
    if (!g.registro) continue;
    std::string sha;
    try {
      sha = sha256_de_archivo(g.ruta);
    } catch (const std::runtime_error&) {
      continue;  // unreadable: not proven ours
    }
    if (sha != g.registro->respaldo.sha256) continue;
    try {
      renombrar_sin_reemplazar(g.ruta, rutas.carpeta_copia + "/" + nombre_de(g.ruta));
      ++movidas;
    } catch (const std::runtime_error&) {
      // Its name is taken in the new folder (put there by hand): it stays where the record finds it.
    }
  }
  return movidas;
}

}  // namespace

std::string copiar_verificado(const std::string& origen, const std::string& destino, int conservar,
                              const std::vector<RegistroHistorial>& historial) {
  Fd fuente(::open(origen.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fuente) {
    throw std::runtime_error(texto_no_fue_posible("abrir el respaldo " + origen, errno));
  }
  const std::string temporal = destino + ".tmp";
  // A leftover of an interrupted copy, or a planted link, goes; nothing is written through it.
  borrar_archivo(temporal);
  Fd copia = crear_archivo_nuevo(temporal, "la copia del respaldo", true);
  TemporalDeCopia limpieza(temporal);

  ResumenSha256 resumen;
  std::vector<char> bloque(BLOQUE);
  for (;;) {
    checar_interrupcion();
    const ssize_t n = ::read(fuente.get(), bloque.data(), bloque.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      throw std::runtime_error(texto_no_fue_posible("leer el respaldo " + origen, errno));
    }
    if (n == 0) break;
    resumen.agregar(bloque.data(), static_cast<std::size_t>(n));
    escribir_todo(copia.get(), std::string(bloque.data(), static_cast<std::size_t>(n)),
                  "la copia " + temporal);
  }
  const std::string sha_origen = resumen.hex();
  if (::fsync(copia.get()) != 0) {
    throw std::runtime_error(texto_no_fue_posible("sincronizar la copia " + temporal, errno));
  }
  // Read back from the disk, not from the pages just written.
  ::posix_fadvise(copia.get(), 0, 0, POSIX_FADV_DONTNEED);
  const std::string sha_copia = sha256_de_descriptor(copia.get(), temporal);
  if (sha_copia != sha_origen) {
    throw std::runtime_error("la copia " + temporal + " no coincide con el respaldo (SHA-256 " + sha_copia +
                             " en lugar de " + sha_origen + ")");
  }
  // The copy carries the backup's time, so that its kept generations get the same dated names.
  struct stat info;
  if (::fstat(fuente.get(), &info) != 0) {
    throw std::runtime_error(texto_no_fue_posible("leer los datos del respaldo " + origen, errno));
  }
  const struct timespec tiempos[2] = {info.st_atim, info.st_mtim};
  if (::futimens(copia.get(), tiempos) != 0) {
    throw std::runtime_error(texto_no_fue_posible("fijar la fecha de la copia " + temporal, errno));
  }
  copia.close_checked("la copia " + temporal);
  if (const std::optional<std::string> aviso = ceder_nombre(destino, conservar, historial))
    log(*aviso, 1, true);
  renombrar_archivo(temporal, destino);
  limpieza.conservar();
  podar_generaciones(destino, conservar);
  return sha_origen;
}

void sumar_respaldo(RespaldoVerificado& r) {
  if (r.respaldo.empty() || !r.sha256.empty()) return;
  try {
    r.sha256 = sha256_de_archivo(r.respaldo);
  } catch (const std::runtime_error& e) {
    log(std::string(PREFIJO_ERROR) + e.what(), 1, true);
  }
}

void asegurar_respaldo(RespaldoVerificado& r) {
  const RunState& st = estado();
  const std::string& carpeta = service_settings().backup_copy_dir;
  if (carpeta.empty()) {
    sumar_respaldo(r);
    return;
  }
  const RutasEmpresa rutas = rutas_empresa(*st.ruta_dir_datos, st.empresa, st.es_config, "", carpeta);
  const std::string& destino_carpeta = rutas.carpeta_copia;
  const std::string& destino = rutas.copia;
  try {
    // The folder itself is never created: a missing mount must not fill the local disk.
    if (!es_carpeta(carpeta)) throw std::runtime_error("la carpeta no existe");
    // A monitoring account given the copy folder's group sees the copies' names and sizes (the
    // copies stay the owner's alone).
    if (!es_carpeta(destino_carpeta)) crear_carpetas_para_el_grupo_de(destino_carpeta, carpeta);
    const std::vector<RegistroHistorial> historial = historial_o_nada(rutas.carpeta_respaldos);
    if (const std::size_t movidas = trasladar_copias_heredadas(rutas, historial); movidas > 0) {
      log("Se movieron " + std::to_string(movidas) + (movidas == 1 ? " copia" : " copias") + " de " +
              st.empresa + " de " + carpeta_de(rutas.copia_heredada) + " a " + destino_carpeta +
              ", la carpeta de copias de " + *st.ruta_dir_datos + ".",
          1, true);
    }
    r.sha256 = copiar_verificado(r.respaldo, destino, service_settings().backups_kept,
                                 con_copias_trasladadas(historial, rutas.copia_heredada, destino));
    r.copia = destino;
    metricas_copia(true);
    log("Se copió el respaldo de " + st.empresa + " a " + destino + " y se verificó su SHA-256.", 1, true);
  } catch (const Interrupcion&) {
    throw;
  } catch (const std::exception& e) {
    metricas_copia(false);
    log(std::string(PREFIJO_ERROR) + "No fue posible copiar el respaldo de " + st.empresa + " a la carpeta " +
            carpeta + ": " + e.what() + ". El mantenimiento de " + st.empresa + " sí terminó correctamente.",
        1, true);
    // The backup is proven all the same, without its copy.
    sumar_respaldo(r);
  }
}

}  // namespace sanabase
