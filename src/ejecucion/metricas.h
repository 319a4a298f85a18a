// Metrics of a run for monitoring, written at its end when the setting METRICS_FILE names a file:
// Prometheus' text format, for node_exporter's textfile collector.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sanabase {

struct MetricasEmpresa {
  std::string empresa;
  std::optional<bool> exito;                          // unset: the run ended during this company's cycle
  std::vector<std::pair<std::string, double>> pasos;  // step name, seconds
  std::optional<std::uintmax_t> tamano_antes, tamano_despues, tamano_respaldo;
  std::optional<bool> copia_verificada;  // unset: no copy folder, or no successful cycle
  // false: the company's database is out of service (from the offline step until it is back, or
  // left so: a session or a stalled server held the online step, or someone else shut it down).
  // Unset: the cycle never took it out of service.
  std::optional<bool> en_servicio;
  // From the history at the run's end: the last successful cycle's end, when the newest backup was
  // written (both seconds since 1970: an age is the query's, not frozen here) and how many backups
  // are kept.
  std::optional<std::int64_t> ultimo_exito;
  std::optional<std::int64_t> respaldo_escrito;
  std::optional<std::size_t> respaldos_guardados;
  // Left out by MAINTENANCE_DEADLINE: no cycle began, so it neither succeeded nor failed.
  bool no_iniciada = false;
};

struct MetricasCorrida {
  std::chrono::system_clock::time_point inicio, fin;
  // The run's wall time from start to end, on the monotonic clock; with cycles side by side, the
  // companies' step durations add up to more than this.
  std::chrono::steady_clock::time_point inicio_monotono;
  double duracion_segundos = 0;
  int status = 0;
  std::vector<MetricasEmpresa> empresas;
  // Whether the log reached every recipient; unset when the run had no recipients.
  std::optional<bool> correo_enviado;
  // The data folder (RUTA_CONEX as written), the label `datos` of every series and the name of its
  // file; empty when the run could not read it, or it is no folder. Then the series carry the
  // label `configuracion`, the configuration file, and go to that file's own metrics file.
  std::string datos;
  std::string configuracion;
  // The run reached its end: every selected company had its turn. Otherwise the series of the
  // companies it did not reach are kept from the previous file.
  bool completa = true;
  // Companies left out by MAINTENANCE_DEADLINE; unset when no deadline is set.
  std::optional<std::int64_t> no_iniciadas;
};

// The current run's record. The run driver starts and ends it; the cycle and the tool steps add to
// the company whose cycle runs on their thread (cycles may run side by side).
MetricasCorrida& metricas();
void metricas_empezar_corrida();
void metricas_empezar_empresa(const std::string& empresa);
void metricas_terminar_empresa(bool exito);
// A copy of the record of this thread's company while its cycle has not ended.
std::optional<MetricasEmpresa> metricas_empresa_actual();
void metricas_paso(const std::string& paso, double segundos);
void metricas_tamanos(std::optional<std::uintmax_t> antes, std::optional<std::uintmax_t> despues,
                      std::optional<std::uintmax_t> respaldo);
// This thread's company was left out by the deadline.
void metricas_no_iniciada();
// Whether the company's database is in service as the cycle leaves it.
void metricas_en_servicio(bool en_servicio);
// Whether the backup's copy in the copy folder was written and verified.
void metricas_copia(bool verificada);

// The text of the record in Prometheus' exposition format, merged with the previous file's text
// `anterior`: the series of this data folder's companies that an incomplete run did not reach stay;
// the rest of it is replaced.
std::string texto_metricas(const MetricasCorrida& m, const std::string& anterior = "");

// The metrics files, one per job as the textfile collector wants, beside the file the setting
// METRICS_FILE (`ajuste`) names, its name ("{base}.prom") given the data folder's nombre_de_ruta:
// "/var/lib/prometheus/node-exporter/sanabase.prom" and "/srv/zentrasis/datos" give
// ".../sanabase_srv-zentrasis-datos.prom" for its runs and
// ".../sanabase-verificacion_srv-zentrasis-datos.prom" for its --verify; a run that could not read the
// configuration file /etc/sanabase/optimizar.conf writes
// ".../sanabase-configuracion_etc-sanabase-optimizar.conf.prom".
std::string archivo_metricas_de_datos(const std::string& ajuste, const std::string& datos);
std::string archivo_metricas_de_verificacion(const std::string& ajuste, const std::string& datos);
std::string archivo_metricas_de_configuracion(const std::string& ajuste, const std::string& configuracion);

// Writes the run's file atomically: a new file beside it, flushed, renamed into place; readable by
// all, so that an exporter running as another user can read it. A run with its data folder then
// removes its configuration's file, if a run that could not read it left one, and its series from
// the one file earlier versions shared at `ajuste` (the file goes with the last of them), holding a
// lock on the folder so that runs of other data folders doing the same wait for each other.
void escribir_metricas(const std::string& ajuste, const MetricasCorrida& m);

// What a finished --verify found, per company, for its own metrics file.
struct MetricasVerificacion {
  std::string datos;
  std::int64_t hora = 0;  // seconds since 1970
  int status = 0;
  struct Empresa {
    std::string empresa;
    std::size_t coinciden = 0, no_coinciden = 0, ilegibles = 0, sin_registro = 0, faltan = 0;
    bool sin_respaldo = false;
  };
  std::vector<Empresa> empresas;
};

std::string texto_metricas_verificacion(const MetricasVerificacion& v);
// Replaces the data folder's --verify file, as escribir_metricas does its run's.
void escribir_metricas_verificacion(const std::string& ajuste, const MetricasVerificacion& v);

// Times one tool step of the current company, whether it succeeds or fails.
class MedirPaso {
 public:
  explicit MedirPaso(std::string paso) : paso_(std::move(paso)), inicio_(std::chrono::steady_clock::now()) {}
  ~MedirPaso() {
    metricas_paso(paso_, std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio_).count());
  }
  MedirPaso(const MedirPaso&) = delete;
  MedirPaso& operator=(const MedirPaso&) = delete;

 private:
  std::string paso_;
  std::chrono::steady_clock::time_point inicio_;
};

}  // namespace sanabase
