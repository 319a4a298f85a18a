#include "ejecucion/metricas.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// Cycles that run side by side add to the record at the same time.
std::mutex& candado() {
  static std::mutex m;
  return m;
}

// The company whose cycle runs on this thread.
thread_local std::string t_empresa;

// This thread's company while its cycle has not ended; the caller holds candado(). A name never
// has two cycles at once, so the name finds it.
MetricasEmpresa* actual() {
  auto& empresas = metricas().empresas;
  for (auto it = empresas.rbegin(); it != empresas.rend(); ++it) {
    if (it->empresa == t_empresa) return it->exito ? nullptr : &*it;
  }
  return nullptr;
}

// A label value as the format wants it: backslash, double quote and line feed escaped.
std::string etiqueta(const std::string& valor) {
  std::string r;
  for (char c : valor) {
    if (c == '\\') {
      r += "\\\\";
    } else if (c == '"') {
      r += "\\\"";
    } else if (c == '\n') {
      r += "\\n";
    } else {
      r += c;
    }
  }
  return r;
}

std::string numero(double valor) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", valor);
  return buf;
}

double segundos_epoca(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

struct Familia {
  const char* nombre;
  const char* ayuda;
  std::string muestras;
};

}  // namespace

MetricasCorrida& metricas() {
  static MetricasCorrida m;
  return m;
}

void metricas_empezar_corrida() {
  metricas() = MetricasCorrida{};
  metricas().inicio = std::chrono::system_clock::now();
  metricas().inicio_monotono = std::chrono::steady_clock::now();
}

void metricas_empezar_empresa(const std::string& empresa) {
  const std::lock_guard<std::mutex> cerrado(candado());
  auto& empresas = metricas().empresas;
  const std::string nombre = recortar(empresa, BLANCOS_ASCII);
  t_empresa = nombre;
  // A name listed twice is one series: the later cycle is what the run left.
  std::erase_if(empresas, [&](const MetricasEmpresa& e) { return e.empresa == nombre; });
  empresas.push_back(MetricasEmpresa{nombre, std::nullopt, {}, {}, {}, {}, {}, {}, false});
}

void metricas_terminar_empresa(bool exito) {
  const std::lock_guard<std::mutex> cerrado(candado());
  if (MetricasEmpresa* e = actual()) e->exito = exito;
}

std::optional<MetricasEmpresa> metricas_empresa_actual() {
  const std::lock_guard<std::mutex> cerrado(candado());
  if (MetricasEmpresa* e = actual()) return *e;
  return std::nullopt;
}

void metricas_paso(const std::string& paso, double segundos) {
  const std::lock_guard<std::mutex> cerrado(candado());
  MetricasEmpresa* e = actual();
  if (e == nullptr) return;
  // The validation runs twice in a cycle; the second is the restored database's.
  std::string nombre = paso;
  for (const auto& [ya, s] : e->pasos) {
    if (ya == paso) nombre = paso + "_final";
  }
  e->pasos.emplace_back(nombre, segundos);
}

void metricas_tamanos(std::optional<std::uintmax_t> antes, std::optional<std::uintmax_t> despues,
                      std::optional<std::uintmax_t> respaldo) {
  const std::lock_guard<std::mutex> cerrado(candado());
  MetricasEmpresa* e = actual();
  if (e == nullptr) return;
  if (antes) e->tamano_antes = antes;
  if (despues) e->tamano_despues = despues;
  if (respaldo) e->tamano_respaldo = respaldo;
}

void metricas_no_iniciada() {
  const std::lock_guard<std::mutex> cerrado(candado());
  if (MetricasEmpresa* e = actual()) e->no_iniciada = true;
}

void metricas_en_servicio(bool en_servicio) {
  const std::lock_guard<std::mutex> cerrado(candado());
  if (MetricasEmpresa* e = actual()) e->en_servicio = en_servicio;
}

void metricas_copia(bool verificada) {
  const std::lock_guard<std::mutex> cerrado(candado());
  if (MetricasEmpresa* e = actual()) e->copia_verificada = verificada;
}

std::string texto_metricas(const MetricasCorrida& m) {
  Familia inicio{"sanabase_run_start_timestamp_seconds", "Inicio de la corrida, en segundos desde 1970.", ""};
  Familia fin{"sanabase_run_end_timestamp_seconds", "Fin de la corrida, en segundos desde 1970.", ""};
  Familia duracion{"sanabase_run_duration_seconds",
                   "Duración de toda la corrida, del inicio al fin, en segundos.", ""};
  Familia status{"sanabase_run_exit_status", "Estado de salida de la corrida.", ""};
  Familia resultado{"sanabase_company_success",
                    "1 si el mantenimiento de la empresa terminó bien, 0 si falló o no terminó.", ""};
  Familia servicio{"sanabase_company_in_service",
                   "1 si la base de datos de la empresa quedó en servicio, 0 si quedó fuera de servicio.",
                   ""};
  Familia pasos{"sanabase_company_step_duration_seconds", "Duración de cada paso del mantenimiento.", ""};
  Familia tamano{"sanabase_company_database_size_bytes",
                 "Tamaño del archivo de la base de datos antes y después del mantenimiento.", ""};
  Familia respaldo{"sanabase_company_backup_size_bytes", "Tamaño del respaldo de la base de datos.", ""};
  Familia correo{
      "sanabase_mail_success",
      "1 si el log llegó por correo a todos los destinatarios, 0 si no (un destinatario rechazado, "
      "una falla, o la corrida no llegó al envío).",
      ""};
  Familia copia{"sanabase_company_backup_copy_success",
                "1 si la copia del respaldo en la carpeta de copias se escribió y verificó, 0 si falló.", ""};
  Familia no_iniciadas{"sanabase_run_companies_skipped_deadline",
                       "Empresas cuyo mantenimiento no se inició porque terminaría después de "
                       "MAINTENANCE_DEADLINE.",
                       ""};
  Familia no_iniciada{"sanabase_company_skipped_deadline",
                      "1 si el mantenimiento de la empresa no se inició porque terminaría después de "
                      "MAINTENANCE_DEADLINE; su base de datos siguió en servicio.",
                      ""};

  inicio.muestras = std::string(inicio.nombre) + " " + numero(segundos_epoca(m.inicio)) + "\n";
  fin.muestras = std::string(fin.nombre) + " " + numero(segundos_epoca(m.fin)) + "\n";
  duracion.muestras = std::string(duracion.nombre) + " " + numero(m.duracion_segundos) + "\n";
  status.muestras = std::string(status.nombre) + " " + std::to_string(m.status) + "\n";
  if (m.correo_enviado) correo.muestras = std::string(correo.nombre) + (*m.correo_enviado ? " 1\n" : " 0\n");
  if (m.no_iniciadas)
    no_iniciadas.muestras = std::string(no_iniciadas.nombre) + " " + std::to_string(*m.no_iniciadas) + "\n";
  for (const MetricasEmpresa& e : m.empresas) {
    const std::string emp = "empresa=\"" + etiqueta(e.empresa) + "\"";
    // No cycle began: not a failure to alert on, but a company waiting for its night.
    if (e.no_iniciada) {
      no_iniciada.muestras += std::string(no_iniciada.nombre) + "{" + emp + "} 1\n";
      continue;
    }
    resultado.muestras +=
        std::string(resultado.nombre) + "{" + emp + "} " + (e.exito.value_or(false) ? "1" : "0") + "\n";
    // A cycle that did not end says nothing either way; its journal has the rest.
    if (e.en_servicio || e.exito) {
      servicio.muestras +=
          std::string(servicio.nombre) + "{" + emp + "} " + (e.en_servicio.value_or(true) ? "1" : "0") + "\n";
    }
    for (const auto& [paso, segundos] : e.pasos) {
      pasos.muestras += std::string(pasos.nombre) + "{" + emp + ",paso=\"" + etiqueta(paso) + "\"} " +
                        numero(segundos) + "\n";
    }
    if (e.tamano_antes) {
      tamano.muestras += std::string(tamano.nombre) + "{" + emp + ",momento=\"antes\"} " +
                         std::to_string(*e.tamano_antes) + "\n";
    }
    if (e.tamano_despues) {
      tamano.muestras += std::string(tamano.nombre) + "{" + emp + ",momento=\"despues\"} " +
                         std::to_string(*e.tamano_despues) + "\n";
    }
    if (e.tamano_respaldo) {
      respaldo.muestras +=
          std::string(respaldo.nombre) + "{" + emp + "} " + std::to_string(*e.tamano_respaldo) + "\n";
    }
    if (e.copia_verificada) {
      copia.muestras +=
          std::string(copia.nombre) + "{" + emp + "} " + (*e.copia_verificada ? "1" : "0") + "\n";
    }
  }

  std::string texto;
  for (const Familia* f : {&inicio, &fin, &duracion, &status, &correo, &no_iniciadas, &resultado, &servicio,
                           &pasos, &tamano, &respaldo, &copia, &no_iniciada}) {
    if (f->muestras.empty()) continue;
    texto += std::string("# HELP ") + f->nombre + " " + f->ayuda + "\n";
    texto += std::string("# TYPE ") + f->nombre + " gauge\n";
    texto += f->muestras;
  }
  return texto;
}

void escribir_metricas(const std::string& ruta, const MetricasCorrida& m) {
  const std::string temporal = ruta + ".tmp";
  // Whatever stands at the temporary name (a planted link too) is removed, never written through.
  if (::unlink(temporal.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error("No fue posible borrar el archivo " + temporal + ": " + std::strerror(errno));
  }
  Fd fd(::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd)
    throw std::runtime_error("No fue posible crear el archivo " + temporal + ": " + std::strerror(errno));
  escribir_todo(fd.get(), texto_metricas(m), "el archivo " + temporal);
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) {
    throw std::runtime_error("No fue posible sincronizar el archivo " + temporal + ": " +
                             std::strerror(errno));
  }
  fd.close_checked("el archivo " + temporal);
  if (::rename(temporal.c_str(), ruta.c_str()) != 0) {
    throw std::runtime_error("No fue posible renombrar el archivo " + temporal + " a " + ruta + ": " +
                             std::strerror(errno));
  }
}

}  // namespace sanabase
