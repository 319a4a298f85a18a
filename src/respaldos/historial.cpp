#include "respaldos/historial.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "empresa/rutas_empresa.h"
#include "respaldos/historial_de_la_corrida.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/permisos.h"
#include "util/texto.h"

namespace sanabase {

namespace {

using nlohmann::json;

const char* const DESCRIPCION = "el historial de mantenimiento";

std::int64_t segundos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

[[noreturn]] void fallo(const std::string& que, const std::string& ruta, int err) {
  throw std::runtime_error(texto_no_fue_posible(que + " " + DESCRIPCION + " " + ruta, err));
}

// The newest whole lines of `texto` that fit in `limite` bytes, oldest first.
std::string ultimas_lineas(const std::string& texto, std::size_t limite) {
  const std::vector<std::string> lineas = partir(texto, '\n');
  std::size_t usados = 0;
  auto desde = lineas.end();
  while (desde != lineas.begin() && usados + std::prev(desde)->size() + 1 <= limite) {
    --desde;
    usados += desde->size() + 1;
  }
  std::string r;
  for (auto it = desde; it != lineas.end(); ++it) {
    if (!it->empty()) r += *it + "\n";
  }
  return r;
}

// Opens the history for appending; a link at its name is removed, a missing file created.
Fd abrir_para_anotar(const std::string& ruta) {
  Fd fd(::open(ruta.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ELOOP) {
    borrar_archivo(ruta);
    errno = ENOENT;
  }
  if (!fd && errno == ENOENT) return crear_archivo_nuevo(ruta, std::string(DESCRIPCION), true);
  if (!fd) fallo("abrir", ruta, errno);
  return fd;
}

}  // namespace

namespace {

// Appends `r` to the history in `carpeta`; the text appended, or nothing when the file was written
// anew.
std::optional<std::string> anotar_en_archivo(const std::string& carpeta, const RegistroHistorial& r) {
  const std::string ruta = ruta_historial_en(carpeta);
  std::string linea = linea_historial(r);
  Fd fd = abrir_para_anotar(ruta);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) fallo("leer", ruta, errno);
  if (!S_ISREG(info.st_mode))
    throw std::runtime_error(std::string("No es un archivo regular ") + DESCRIPCION + " " + ruta + ".");
  const std::size_t tamano = static_cast<std::size_t>(info.st_size);
  // Another account's file, or one too large: rewritten as a new file of this program's.
  if (info.st_uid != ::geteuid() || (info.st_mode & 022) != 0 || tamano + linea.size() > LIMITE_HISTORIAL) {
    std::string anterior;
    try {
      anterior = leer_descriptor_completo(fd.get(), DESCRIPCION);
    } catch (const std::runtime_error&) {
      // An unreadable old history gives way to this run's record.
    }
    fd.reset();
    Fd nuevo = escribir_archivo_durable(ruta, ultimas_lineas(anterior, LIMITE_HISTORIAL / 2) + linea);
    dar_permisos_de_estado(nuevo.get(), carpeta, ruta);
    nuevo.close_checked(std::string(DESCRIPCION) + " " + ruta);
    return std::nullopt;
  }
  // A last line that a crash or a full disk cut short must not swallow this record.
  if (tamano > 0) {
    char ultimo = '\n';
    if (::pread(fd.get(), &ultimo, 1, static_cast<off_t>(tamano - 1)) != 1) fallo("leer", ruta, errno);
    if (ultimo != '\n') linea.insert(0, "\n");
  }
  if (!intentar_escribir_todo(fd.get(), linea) || ::fsync(fd.get()) != 0) {
    const int err = errno;
    // What part of the record got in is taken back, so the file stays whole lines.
    if (::ftruncate(fd.get(), static_cast<off_t>(tamano)) == 0) ::fsync(fd.get());
    fallo("escribir en", ruta, err);
  }
  dar_permisos_de_estado(fd.get(), carpeta, ruta);
  fd.close_checked(std::string(DESCRIPCION) + " " + ruta);
  return linea;
}

std::vector<RegistroHistorial> leer_archivo_historial(const std::string& carpeta) {
  const std::string ruta = ruta_historial_en(carpeta);
  // A FIFO or a device planted in the backup folder must neither hold the read nor fill memory.
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd && errno == ENOENT) return {};
  if (!fd) fallo("abrir", ruta, errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) fallo("leer", ruta, errno);
  // A folder fails the read below, in its own words.
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    throw std::runtime_error(std::string("No es un archivo regular ") + DESCRIPCION + " " + ruta + ".");
  std::vector<RegistroHistorial> registros;
  for (const std::string& linea :
       partir(leer_descriptor_completo(fd.get(), std::string(DESCRIPCION) + " " + ruta), '\n')) {
    if (auto r = analizar_linea_historial(linea)) registros.push_back(std::move(*r));
  }
  return registros;
}

}  // namespace

void anotar_historial(const std::string& carpeta, const RegistroHistorial& r) {
  anotar_recordando(carpeta, [&] { return anotar_en_archivo(carpeta, r); });
}

bool anotado_antes_del_nombre(const RegistroHistorial& r) {
  return r.resultado == RESULTADO_INTERRUMPIDO && !r.duracion && r.respaldo.escrito != 0;
}

std::vector<RegistroHistorial> leer_historial(const std::string& carpeta) {
  std::vector<RegistroHistorial> registros =
      historial_recordado(carpeta, [&] { return leer_archivo_historial(carpeta); });
  // A cycle records itself before its backup takes the name (with no length yet and no SHA-256),
  // then once more at its end with the same backup. Keyed by the backup's
  // time, so that reading a full history copies no names.
  std::unordered_multimap<std::int64_t, std::size_t> posteriores;
  std::vector<bool> superado(registros.size(), false);
  bool alguno = false;
  for (std::size_t i = registros.size(); i-- > 0;) {
    const RegistroHistorial& r = registros[i];
    if (r.respaldo.escrito == 0) continue;
    if (anotado_antes_del_nombre(r)) {
      const auto [desde, hasta] = posteriores.equal_range(r.respaldo.escrito);
      for (auto it = desde; it != hasta && !superado[i]; ++it) {
        const RegistroHistorial& fin = registros[it->second];
        superado[i] = fin.empresa == r.empresa && fin.config == r.config && fin.inicio == r.inicio &&
                      (r.respaldo.sha256.empty() || fin.respaldo.sha256 == r.respaldo.sha256);
      }
      alguno = alguno || superado[i];
    }
    if (!superado[i]) posteriores.emplace(r.respaldo.escrito, i);
  }
  if (!alguno) return registros;
  std::vector<RegistroHistorial> vigentes;
  vigentes.reserve(registros.size());
  for (std::size_t i = 0; i < registros.size(); ++i) {
    if (!superado[i]) vigentes.push_back(std::move(registros[i]));
  }
  return vigentes;
}

void anotar_en_su_historial(const RegistroHistorial& r) {
  const RunState& st = estado();
  if (!st.ruta_dir_datos) return;
  const std::string carpeta = rutas_empresa(*st.ruta_dir_datos, r.empresa, r.config).carpeta_respaldos;
  if (!es_carpeta(carpeta)) return;  // a company that failed before the folder was made
  // Cycles side by side share the file: one record at a time, or a rewrite could drop another's.
  static std::mutex un_registro;
  const std::lock_guard<std::mutex> cerrado(un_registro);
  anotar_historial(carpeta, r);
}

namespace {

// Appends `r` to the data folder's history; a failure is one error line in the log.
void anotar_en_carpeta(const RegistroHistorial& r) {
  try {
    anotar_en_su_historial(r);
  } catch (const std::exception& e) {
    log(std::string(PREFIJO_ERROR) + "No se anotó el mantenimiento de " + r.empresa +
            " en el historial: " + e.what(),
        1, true);
  }
}

// A record of the current company that ends now; the caller gives a cycle's own start.
RegistroHistorial registro_de_la_empresa(const std::string& resultado) {
  const RunState& st = estado();
  RegistroHistorial r;
  r.empresa = st.empresa;
  r.config = st.es_config;
  r.inicio = r.fin = segundos(std::chrono::system_clock::now());
  r.resultado = resultado;
  return r;
}

}  // namespace

void anotar_ciclo(std::chrono::system_clock::time_point inicio, std::chrono::steady_clock::time_point desde,
                  const std::string& resultado, const RespaldoVerificado& respaldo,
                  std::optional<double> estimado) {
  RegistroHistorial r = registro_de_la_empresa(resultado);
  r.inicio = segundos(inicio);
  // On the steady clock: a clock set during the cycle changes its start and end, not its length.
  r.duracion = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - desde)
                                       .count()) /
               1000;
  if (const std::optional<MetricasEmpresa> actual = metricas_empresa_actual()) {
    const MetricasEmpresa& m = *actual;
    r.pasos = m.pasos;
    r.tamano_antes = m.tamano_antes;
    r.tamano_despues = m.tamano_despues;
    r.tamano_respaldo = m.tamano_respaldo;
  }
  r.respaldo = respaldo;
  r.estimado = estimado;
  anotar_en_carpeta(r);
}

void anotar_respaldo_escrito(std::chrono::system_clock::time_point inicio, const RespaldoVerificado& r,
                             std::uintmax_t tamano) {
  RegistroHistorial registro = registro_de_la_empresa(RESULTADO_INTERRUMPIDO);
  registro.inicio = segundos(inicio);
  registro.tamano_respaldo = tamano;
  registro.respaldo = r;
  anotar_en_carpeta(registro);
}

void anotar_no_iniciado(std::optional<std::uintmax_t> tamano, double estimado, std::int64_t limite) {
  RegistroHistorial r = registro_de_la_empresa(RESULTADO_NO_INICIADO);
  r.tamano_antes = tamano;
  r.estimado = estimado;
  r.limite = limite;
  anotar_en_carpeta(r);
}

std::optional<RegistroHistorial> omitida_por_no_registrada(const std::vector<RegistroHistorial>& historial,
                                                           const std::string& empresa) {
  std::optional<RegistroHistorial> ultima;
  for (const RegistroHistorial& r : historial) {
    if (r.empresa != empresa || r.config || r.resultado == RESULTADO_NO_INICIADO) continue;
    ultima = r;
  }
  if (ultima && ultima->resultado == RESULTADO_NO_REGISTRADA) return ultima;
  return std::nullopt;
}

void anotar_no_registrada(const std::string& empresa) {
  RegistroHistorial r;
  r.empresa = empresa;
  r.inicio = r.fin = segundos(std::chrono::system_clock::now());
  r.resultado = RESULTADO_NO_REGISTRADA;
  anotar_en_carpeta(r);
}

}  // namespace sanabase
