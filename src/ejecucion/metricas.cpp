#include "ejecucion/metricas.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "ejecucion/contexto_ciclo.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// Cycles that run side by side add to the record at the same time.
std::mutex& candado() {
  static std::mutex m;
  return m;
}

// This thread's cycle's company while its cycle has not ended (none outside a cycle); the caller
// holds candado(). A name never has two cycles at once, so the name finds it.
MetricasEmpresa* actual() {
  const ContextoCiclo* c = contexto_ciclo();
  if (c == nullptr) return nullptr;
  auto& empresas = metricas().empresas;
  for (auto it = empresas.rbegin(); it != empresas.rend(); ++it) {
    if (it->empresa == c->empresa_metricas) return it->exito ? nullptr : &*it;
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

// Seventeen significant digits are enough to read the same double back. Whole values get no
// decimal point: 2.0 gives 2, while 0.1 gives 0.10000000000000001.
std::string numero(double valor) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", valor);
  return buf;
}

double segundos_epoca(std::chrono::system_clock::time_point t) {
  return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// One metric with its sample lines. `muestras` left empty means there is nothing to report, and
// texto_metricas() then omits the metric with its headers.
struct Familia {
  const char* nombre;
  const char* ayuda;
  std::string muestras;
};

void agregar_muestra(Familia& f, const std::string& etiquetas, const std::string& valor) {
  f.muestras += std::string(f.nombre) + "{" + etiquetas + "} " + valor + "\n";
}

// The families that have samples, in order, each after its HELP and TYPE lines.
std::string texto_de_familias(const std::vector<Familia>& familias) {
  std::string texto;
  for (const Familia& f : familias) {
    if (f.muestras.empty()) continue;
    texto += std::string("# HELP ") + f.nombre + " " + f.ayuda + "\n";
    texto += std::string("# TYPE ") + f.nombre + " gauge\n";
    texto += f.muestras;
  }
  return texto;
}

struct MuestraPrevia {
  std::string nombre;
  std::vector<std::pair<std::string, std::string>> etiquetas;
  std::string valor;
};

// The samples of a file this program wrote; a line it cannot read is left out.
std::vector<MuestraPrevia> muestras_previas(const std::string& texto) {
  std::vector<MuestraPrevia> r;
  for (const std::string& linea : partir(texto, '\n')) {
    if (linea.empty() || linea[0] == '#') continue;
    MuestraPrevia m;
    std::size_t p = linea.find_first_of("{ ");
    if (p == std::string::npos) continue;
    m.nombre = linea.substr(0, p);
    bool bien = true;
    if (linea[p] == '{') {
      ++p;
      while (bien && p < linea.size() && linea[p] != '}') {
        const std::size_t igual = linea.find('=', p);
        if (igual == std::string::npos || igual + 1 >= linea.size() || linea[igual + 1] != '"') {
          bien = false;
          break;
        }
        std::string clave = linea.substr(p, igual - p), valor;
        for (p = igual + 2; p < linea.size() && linea[p] != '"'; ++p) {
          if (linea[p] == '\\' && p + 1 < linea.size()) {
            ++p;
            valor += linea[p] == 'n' ? '\n' : linea[p];
          } else {
            valor += linea[p];
          }
        }
        if (p >= linea.size()) bien = false;
        ++p;
        if (p < linea.size() && linea[p] == ',') ++p;
        m.etiquetas.emplace_back(std::move(clave), std::move(valor));
      }
      if (p >= linea.size()) bien = false;
      ++p;
    }
    if (!bien || p >= linea.size() || linea[p] != ' ') continue;
    m.valor = linea.substr(p + 1);
    if (m.valor.empty() || m.valor.find(' ') != std::string::npos) continue;
    r.push_back(std::move(m));
  }
  return r;
}

}  // namespace

MetricasCorrida& metricas() {
  static MetricasCorrida m;
  return m;
}

void metricas_empezar_corrida() {
  metricas() = MetricasCorrida{};
  // The wall clock gives the timestamp but can be adjusted during a run; the steady clock cannot,
  // which makes it the one fit for measuring elapsed time.
  metricas().inicio = std::chrono::system_clock::now();
  metricas().inicio_monotono = std::chrono::steady_clock::now();
}

void metricas_empezar_empresa(const std::string& empresa) {
  const std::lock_guard<std::mutex> cerrado(candado());
  auto& empresas = metricas().empresas;
  const std::string nombre = recortar(empresa, BLANCOS_ASCII);
  if (ContextoCiclo* c = contexto_ciclo()) c->empresa_metricas = nombre;
  // A name listed twice is one series: the later cycle is what the run left.
  std::erase_if(empresas, [&](const MetricasEmpresa& e) { return e.empresa == nombre; });
  MetricasEmpresa nueva;
  nueva.empresa = nombre;
  empresas.push_back(std::move(nueva));
}

// The first call settles the result: once `exito` is set, actual() finds no open entry and a
// second call does nothing.
void metricas_terminar_empresa(bool exito) {
  const std::lock_guard<std::mutex> cerrado(candado());
  if (MetricasEmpresa* e = actual()) e->exito = exito;
}

// Returns a copy, so the caller can read it without the lock while other cycles go on adding
// entries.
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
  // Applies to any step name: a first "validacion" keeps its name and a second becomes
  // "validacion_final". There is just one suffix, so a step may be recorded at most twice per
  // cycle if its labels are to stay distinct.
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
  // An empty argument leaves the stored size alone, which lets respaldar() and restaurar() report
  // each size in a separate call, as it becomes known.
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

// Without this call the value stays empty and the company gets no copy sample, which differs from
// the 0 of a failed copy.
void metricas_copia(bool verificada) {
  const std::lock_guard<std::mutex> cerrado(candado());
  if (MetricasEmpresa* e = actual()) e->copia_verificada = verificada;
}

std::string texto_metricas(const MetricasCorrida& m, const std::string& anterior) {
  std::vector<Familia> familias = {
      {"sanabase_run_start_timestamp_seconds", "Inicio de la corrida, en segundos desde 1970.", ""},
      {"sanabase_run_end_timestamp_seconds", "Fin de la corrida, en segundos desde 1970.", ""},
      {"sanabase_run_duration_seconds", "Duración de toda la corrida, del inicio al fin, en segundos.", ""},
      {"sanabase_run_exit_status", "Estado de salida de la corrida.", ""},
      {"sanabase_run_complete",
       "1 si la corrida llegó a su fin; 0 si terminó antes y las series de las empresas que no alcanzó son "
       "las de la corrida anterior.",
       ""},
      {"sanabase_run_companies_skipped_deadline",
       "Empresas cuyo mantenimiento no se inició porque terminaría después de MAINTENANCE_DEADLINE.", ""},
      {"sanabase_mail_success",
       "1 si el log llegó por correo a todos los destinatarios, 0 si no (un destinatario rechazado, "
       "una falla, o la corrida no llegó al envío).",
       ""},
      {"sanabase_company_success",
       "1 si el mantenimiento de la empresa terminó bien, 0 si falló o no terminó.", ""},
      {"sanabase_company_in_service",
       "1 si la base de datos de la empresa quedó en servicio, 0 si quedó fuera de servicio.", ""},
      {"sanabase_company_step_duration_seconds", "Duración de cada paso del mantenimiento.", ""},
      {"sanabase_company_database_size_bytes",
       "Tamaño del archivo de la base de datos antes y después del mantenimiento.", ""},
      {"sanabase_company_backup_size_bytes", "Tamaño del respaldo de la base de datos.", ""},
      {"sanabase_company_backup_copy_success",
       "1 si la copia del respaldo en la carpeta de copias se escribió y verificó, 0 si falló.", ""},
      {"sanabase_company_skipped_deadline",
       "1 si el mantenimiento de la empresa no se inició porque terminaría después de "
       "MAINTENANCE_DEADLINE; su base de datos siguió en servicio.",
       ""},
      {"sanabase_company_last_success_timestamp_seconds",
       "Fin del último mantenimiento correcto de la empresa, en segundos desde 1970.", ""},
      {"sanabase_company_backup_timestamp_seconds",
       "Fecha del respaldo más reciente de la empresa (cuando se escribió), en segundos desde 1970.", ""},
      {"sanabase_company_backups_kept", "Respaldos guardados de la empresa en la carpeta de respaldos.", ""},
  };
  const auto agregar = [&](const std::string& nombre, const std::string& etiquetas,
                           const std::string& valor) {
    for (Familia& f : familias) {
      if (nombre == f.nombre) agregar_muestra(f, etiquetas, valor);
    }
  };
  // A run that could not read its configuration knows no data folder, only its file.
  const std::string datos = m.datos.empty() ? "configuracion=\"" + etiqueta(m.configuracion) + "\""
                                            : "datos=\"" + etiqueta(m.datos) + "\"";

  agregar("sanabase_run_start_timestamp_seconds", datos, numero(segundos_epoca(m.inicio)));
  agregar("sanabase_run_end_timestamp_seconds", datos, numero(segundos_epoca(m.fin)));
  agregar("sanabase_run_duration_seconds", datos, numero(m.duracion_segundos));
  agregar("sanabase_run_exit_status", datos, std::to_string(m.status));
  agregar("sanabase_run_complete", datos, m.completa ? "1" : "0");
  if (m.no_iniciadas)
    agregar("sanabase_run_companies_skipped_deadline", datos, std::to_string(*m.no_iniciadas));
  if (m.correo_enviado) agregar("sanabase_mail_success", datos, *m.correo_enviado ? "1" : "0");
  std::set<std::string> alcanzadas;
  for (const MetricasEmpresa& e : m.empresas) {
    alcanzadas.insert(e.empresa);
    const std::string emp = datos + ",empresa=\"" + etiqueta(e.empresa) + "\"";
    // No cycle began: not a failure to alert on, but a company waiting for its night.
    if (e.no_iniciada) {
      agregar("sanabase_company_skipped_deadline", emp, "1");
      if (e.ultimo_exito)
        agregar("sanabase_company_last_success_timestamp_seconds", emp, std::to_string(*e.ultimo_exito));
      if (e.respaldo_escrito)
        agregar("sanabase_company_backup_timestamp_seconds", emp, std::to_string(*e.respaldo_escrito));
      if (e.respaldos_guardados)
        agregar("sanabase_company_backups_kept", emp, std::to_string(*e.respaldos_guardados));
      continue;
    }
    agregar("sanabase_company_success", emp, e.exito.value_or(false) ? "1" : "0");
    // Every company the run touched, whatever ended the run: the cycle marks the database out of
    // service when it leaves service and in service when it is back, so unset means untouched.
    agregar("sanabase_company_in_service", emp, e.en_servicio.value_or(true) ? "1" : "0");
    for (const auto& [paso, segundos] : e.pasos) {
      agregar("sanabase_company_step_duration_seconds", emp + ",paso=\"" + etiqueta(paso) + "\"",
              numero(segundos));
    }
    if (e.tamano_antes) {
      agregar("sanabase_company_database_size_bytes", emp + ",momento=\"antes\"",
              std::to_string(*e.tamano_antes));
    }
    if (e.tamano_despues) {
      agregar("sanabase_company_database_size_bytes", emp + ",momento=\"despues\"",
              std::to_string(*e.tamano_despues));
    }
    if (e.tamano_respaldo)
      agregar("sanabase_company_backup_size_bytes", emp, std::to_string(*e.tamano_respaldo));
    if (e.copia_verificada)
      agregar("sanabase_company_backup_copy_success", emp, *e.copia_verificada ? "1" : "0");
    if (e.ultimo_exito) {
      agregar("sanabase_company_last_success_timestamp_seconds", emp, std::to_string(*e.ultimo_exito));
    }
    if (e.respaldo_escrito)
      agregar("sanabase_company_backup_timestamp_seconds", emp, std::to_string(*e.respaldo_escrito));
    if (e.respaldos_guardados) {
      agregar("sanabase_company_backups_kept", emp, std::to_string(*e.respaldos_guardados));
    }
  }

  // What the previous file holds that this run does not replace.
  for (const MuestraPrevia& p : muestras_previas(anterior)) {
    const auto d = std::find_if(p.etiquetas.begin(), p.etiquetas.end(),
                                [](const auto& e) { return e.first == "datos"; });
    // The file is this data folder's alone: anything else in it (an earlier version's series
    // without the label, a hand-made line) goes.
    if (d == p.etiquetas.end() || d->second != m.datos) continue;
    const auto emp = std::find_if(p.etiquetas.begin(), p.etiquetas.end(),
                                  [](const auto& e) { return e.first == "empresa"; });
    if (m.completa || p.nombre.rfind("sanabase_company_", 0) != 0 || emp == p.etiquetas.end() ||
        alcanzadas.count(emp->second)) {
      continue;
    }
    std::string etiquetas;
    for (const auto& [clave, valor] : p.etiquetas) {
      etiquetas += (etiquetas.empty() ? "" : ",") + clave + "=\"" + etiqueta(valor) + "\"";
    }
    agregar(p.nombre, etiquetas, p.valor);
  }
  return texto_de_familias(familias);
}

namespace {

// `texto` as the whole of the file `ruta`, atomically: a new file beside it, flushed, renamed into
// place; readable by all, so that an exporter running as another user can read it.
void reemplazar_archivo(const std::string& ruta, const std::string& texto) {
  const std::string temporal = ruta + ".tmp";
  // Whatever stands at the temporary name (a planted link too) is removed, never written through.
  if (::unlink(temporal.c_str()) != 0 && errno != ENOENT) {
    throw std::runtime_error(texto_no_fue_posible("borrar el archivo " + temporal, std::strerror(errno)));
  }
  Fd fd(::open(temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd)
    throw std::runtime_error(texto_no_fue_posible("crear el archivo " + temporal, std::strerror(errno)));
  escribir_todo(fd.get(), texto, "el archivo " + temporal);
  if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) {
    throw std::runtime_error(
        texto_no_fue_posible("sincronizar el archivo " + temporal, std::strerror(errno)));
  }
  fd.close_checked("el archivo " + temporal);
  if (::rename(temporal.c_str(), ruta.c_str()) != 0) {
    throw std::runtime_error(
        texto_no_fue_posible("renombrar el archivo " + temporal + " a " + ruta, std::strerror(errno)));
  }
}

// What the file at `ruta` holds; empty when nothing stands there. A link planted at the name is
// replaced, never read through.
std::string leer_si_hay(const std::string& ruta) {
  Fd previo(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (previo) return leer_descriptor_completo(previo.get(), "el archivo " + ruta);
  if (errno == ENOENT || errno == ELOOP) return "";
  throw std::runtime_error(texto_no_fue_posible("abrir el archivo " + ruta, std::strerror(errno)));
}

void borrar_si_hay(const std::string& ruta) {
  if (::unlink(ruta.c_str()) != 0 && errno != ENOENT)
    throw std::runtime_error(texto_no_fue_posible("borrar el archivo " + ruta, std::strerror(errno)));
}

// Whether a sample line of the shared file is the data folder `datos`'s: its label, or none at all
// (a version older still), or a line nobody can read.
bool de_esta_carpeta(const std::string& linea, const std::string& datos) {
  const std::vector<MuestraPrevia> m = muestras_previas(linea);
  if (m.empty()) return true;
  for (const auto& [clave, valor] : m[0].etiquetas) {
    if (clave == "datos") return valor == datos;
  }
  return true;
}

// The file METRICS_FILE names, as earlier versions wrote it for every data folder: this data
// folder's series (and those without `datos`, older still) leave it, now that its own file has
// them, and the file goes with the last series.
void dejar_archivo_compartido(const std::string& ruta, const std::string& datos) {
  const std::string anterior = leer_si_hay(ruta);
  if (anterior.empty()) return;
  std::string resto;
  std::size_t muestras = 0;
  bool quitadas = false;
  for (const std::string& linea : partir(anterior, '\n')) {
    if (linea.empty()) continue;
    if (linea[0] != '#') {
      if (de_esta_carpeta(linea, datos)) {
        quitadas = true;
        continue;
      }
      ++muestras;
    }
    resto += linea + "\n";
  }
  if (!quitadas) return;
  if (muestras == 0) {
    borrar_si_hay(ruta);
  } else {
    reemplazar_archivo(ruta, resto);
  }
}

// The name METRICS_FILE gives, "{carpeta}/{base}.prom", made "{carpeta}/{base}{sufijo}.prom".
std::string junto_al_ajuste(const std::string& ajuste, const std::string& sufijo) {
  std::string base = nombre_de(ajuste);
  constexpr std::string_view PROM = ".prom";
  if (base.size() > PROM.size() && base.ends_with(PROM)) base.resize(base.size() - PROM.size());
  return carpeta_de(ajuste) + "/" + base + sufijo + ".prom";
}

// The metrics folder held until the returned descriptor closes: writers there wait for each other.
Fd bloquear_carpeta_de(const std::string& ajuste) {
  const std::string carpeta = carpeta_de(ajuste);
  Fd cerrojo = abrir_carpeta(carpeta);
  if (::flock(cerrojo.get(), LOCK_EX) != 0) {
    throw std::runtime_error(texto_no_fue_posible("bloquear la carpeta " + carpeta, std::strerror(errno)));
  }
  return cerrojo;
}

}  // namespace

std::string archivo_metricas_de_datos(const std::string& ajuste, const std::string& datos) {
  return junto_al_ajuste(ajuste, "_" + nombre_de_ruta(datos));
}

std::string archivo_metricas_de_verificacion(const std::string& ajuste, const std::string& datos) {
  return junto_al_ajuste(ajuste, "-verificacion_" + nombre_de_ruta(datos));
}

std::string archivo_metricas_de_configuracion(const std::string& ajuste, const std::string& configuracion) {
  return junto_al_ajuste(ajuste, "-configuracion_" + nombre_de_ruta(configuracion));
}

void escribir_metricas(const std::string& ajuste, const MetricasCorrida& m) {
  // Runs of other data folders may clean the shared file of earlier versions at the same time:
  // each reads and replaces it while holding the folder.
  const Fd cerrojo = bloquear_carpeta_de(ajuste);
  const std::string de_configuracion =
      m.configuracion.empty() ? "" : archivo_metricas_de_configuracion(ajuste, m.configuracion);
  if (m.datos.empty()) {
    if (!de_configuracion.empty()) reemplazar_archivo(de_configuracion, texto_metricas(m));
    return;
  }
  const std::string ruta = archivo_metricas_de_datos(ajuste, m.datos);
  reemplazar_archivo(ruta, texto_metricas(m, leer_si_hay(ruta)));
  // The configuration is read now: what a run that could not read it said no longer holds.
  if (!de_configuracion.empty()) borrar_si_hay(de_configuracion);
  if (ajuste != ruta) dejar_archivo_compartido(ajuste, m.datos);
}

std::string texto_metricas_verificacion(const MetricasVerificacion& v) {
  Familia fecha{"sanabase_verify_timestamp_seconds",
                "Fin de la última verificación de los respaldos (sanabase --verify), en segundos desde 1970.",
                ""};
  Familia salida{"sanabase_verify_exit_status", "Estado de salida de la última verificación.", ""};
  Familia archivos{"sanabase_verify_files",
                   "Respaldos y copias de la empresa según la última verificación: coinciden con el SHA-256 "
                   "registrado, no coinciden, ilegibles, sin SHA-256 registrado, o copias que faltan.",
                   ""};
  Familia sin_respaldo{"sanabase_verify_company_without_backup",
                       "1 si la empresa no tiene ningún respaldo guardado.", ""};
  const std::string datos = "datos=\"" + etiqueta(v.datos) + "\"";
  agregar_muestra(fecha, datos, std::to_string(v.hora));
  agregar_muestra(salida, datos, std::to_string(v.status));
  for (const MetricasVerificacion::Empresa& e : v.empresas) {
    const std::string emp = datos + ",empresa=\"" + etiqueta(e.empresa) + "\"";
    const std::pair<const char*, std::size_t> cuentas[] = {{"coincide", e.coinciden},
                                                           {"no_coincide", e.no_coinciden},
                                                           {"ilegible", e.ilegibles},
                                                           {"sin_registro", e.sin_registro},
                                                           {"falta", e.faltan}};
    // Every result, 0 included, so that an alert on a damaged file ends when the file is fixed.
    for (const auto& [resultado, n] : cuentas)
      agregar_muestra(archivos, emp + ",resultado=\"" + resultado + "\"", std::to_string(n));
    agregar_muestra(sin_respaldo, emp, e.sin_respaldo ? "1" : "0");
  }
  return texto_de_familias({fecha, salida, archivos, sin_respaldo});
}

void escribir_metricas_verificacion(const std::string& ajuste, const MetricasVerificacion& v) {
  // Two --verify of one data folder share the temporary name too.
  const Fd cerrojo = bloquear_carpeta_de(ajuste);
  reemplazar_archivo(archivo_metricas_de_verificacion(ajuste, v.datos), texto_metricas_verificacion(v));
}

}  // namespace sanabase
