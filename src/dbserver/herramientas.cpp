#include "dbserver/herramientas.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/archivos.h"
#include "common/utf8.h"
#include "dbserver/consultas.h"
#include "dbserver/lista_python.h"
#include "dbserver/proceso.h"
#include "dbserver/progreso.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"

namespace sanabase {

namespace {

// The password goes to the tool's standard input, so that no other user of the machine can read it
// in the process list; the tools read one line there with "-fetch_password stdin".
const char* const OPCION_PASSWORD = "-fetch_password";
const char* const ORIGEN_PASSWORD = "stdin";

std::string reemplazar_todo(std::string texto, const std::string& buscado, const std::string& nuevo) {
  for (size_t pos = texto.find(buscado); pos != std::string::npos;
       pos = texto.find(buscado, pos + nuevo.size())) {
    texto.replace(pos, buscado.size(), nuevo);
  }
  return texto;
}

std::string texto_duracion(std::chrono::milliseconds limite) {
  const auto ms = limite.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " milisegundos";
  return std::to_string(ms / 1000) + (ms == 1000 ? " segundo" : " segundos");
}

std::string nota_tiempo_agotado(const std::string& herramienta, std::chrono::milliseconds limite) {
  return "la herramienta " + herramienta + " no terminó dentro de su tiempo límite de " +
         texto_duracion(limite) + " y fue detenida.";
}

void checar_utf8(const std::string& texto, const std::string& ruta_herramienta, const char* flujo) {
  if (!utf8_valido(texto)) {
    throw std::runtime_error("La herramienta " + ruta_herramienta + " escribió en su " + flujo +
                             " un texto que no es UTF-8 válido.");
  }
}

// Runs a gfix step: the time-out fails it with `error_paso` and the note; otherwise the standard
// error (and, for validation, the standard output) must be UTF-8.
ResultadoProceso correr_gfix(const std::vector<std::string>& argv, std::chrono::milliseconds limite,
                             const std::string& error_paso, bool con_salida) {
  ResultadoProceso r = correr_proceso(argv, estado().db_pass + "\n", limite);
  if (r.agotado) throw ErrorGfix(error_paso + nota_tiempo_agotado("gfix", limite));
  checar_utf8(r.error, argv[0], "salida de error");
  if (con_salida) checar_utf8(r.salida, argv[0], "salida estándar");
  return r;
}

ResultadoProceso correr_gbak(const std::vector<std::string>& argv, const VigilanciaProceso& vigilancia) {
  ResultadoProceso r = correr_proceso(argv, estado().db_pass + "\n", std::nullopt, vigilancia);
  checar_utf8(r.error, argv[0], "salida de error");
  return r;
}

}  // namespace

LimitesHerramientas& limites_herramientas() {
  static LimitesHerramientas limites;
  return limites;
}

void checar_gbak() {
  if (!es_archivo_regular(valor_requerido(estado().ruta_gbak, "RUTA_GBAK"))) {
    throw GbakRutaIncorrecta(
        "No es posible continuar con el proceso de mantenimiento debido a que no se encuentra la "
        "herramienta gbak de Firebird.\nCorriga la ruta a la herramienta para continuar.");
  }
}

namespace {

// The gfix offline or online step; its result, or ErrorGfix after the time limit.
ResultadoProceso correr_shutdown(bool offline, const std::string& error_paso) {
  RunState& e = estado();
  const std::string& ruta_dir_datos = valor_requerido(e.ruta_dir_datos, "RUTA_CONEX");
  e.ruta_bd_shutdown = e.es_config ? ruta_dir_datos + "/System/" + e.nombre_bd_shutdown + ".fdb"
                                   : ruta_dir_datos + "/" + e.nombre_bd_shutdown + ".fdb";
  e.ruta_gfix = reemplazar_todo(valor_requerido(e.ruta_gbak, "RUTA_GBAK"), "gbak", "gfix");

  std::vector<std::string> argv = {e.ruta_gfix, "-user", e.db_user, OPCION_PASSWORD, ORIGEN_PASSWORD};
  if (offline) {
    argv.insert(argv.end(), {"-shut", "single", "-attach", "0", e.ruta_bd_shutdown});
    log(mensaje_desconectando(), 1, false);
  } else {
    argv.insert(argv.end(), {"-online", e.ruta_bd_shutdown});
  }
  return correr_gfix(argv, limites_herramientas().shutdown, error_paso, false);
}

}  // namespace

void shutdown(const std::string& operacion) {
  const bool offline = operacion == "offline";
  if (!offline && operacion != "online") {
    throw std::invalid_argument("Operación de gfix desconocida: " + operacion);
  }
  RunState& e = estado();
  const std::string error_paso = offline ? mensaje_error_offline() : mensaje_error_online();
  ResultadoProceso r = [&] {
    MedirPaso medir(offline ? "fuera_de_linea" : "en_linea");
    return correr_shutdown(offline, error_paso);
  }();
  if (r.status == 0) {
    if (offline) {
      log(mensaje_desconexion_exitosa(), 0, true);
      e.desconexion_exitosa = true;
    }
    return;
  }
  if (!offline) throw ErrorGfix(error_paso + r.error);

  auto [hay_usuarios, usuarios] = checar_usuarios_conectados();
  if (hay_usuarios) {
    throw ErrorGfix(error_paso + r.error +
                    "Se detectaron los siguientes usuarios conectados: " + lista_python(usuarios));
  }
  if (r.error.find("No such file or directory") != std::string::npos) {
    throw ErrorGfix(mensaje_error_bd_no_existe(e.nombre_bd_shutdown + ".fdb"));
  }
  throw ErrorGfix(error_paso + r.error);
}

bool poner_en_linea_si_hace_falta() {
  const std::string error_paso = mensaje_error_online();
  ResultadoProceso r = correr_shutdown(false, error_paso);
  if (r.status == 0) return true;
  // gfix's only answer for a database that is already in normal service.
  if (r.error.find("Target shutdown mode is invalid") != std::string::npos) return false;
  throw ErrorGfix(error_paso + r.error);
}

void diagnosticar() {
  RunState& e = estado();
  log(mensaje_diagnosticando(), 1, false);
  const std::vector<std::string> argv = {e.ruta_gfix,     "-user", e.db_user, OPCION_PASSWORD,
                                         ORIGEN_PASSWORD, "-v",    "-fu",     e.ruta_bd_actual};
  const std::string error_paso = mensaje_error_diagnosticar();
  MedirPaso medir("validacion");
  ResultadoProceso r = correr_gfix(argv, limites_herramientas().validacion, error_paso, true);
  if (r.status != 0) throw ErrorGfix(error_paso + r.error);
  // gfix reports what validation found on standard output, even with exit status 0.
  if (!r.salida.empty()) throw ErrorGfix(error_paso + r.salida);
  log(mensaje_diagnostico_exitoso(), 0, true);
}

namespace {

// Size of a file that a gbak step reads or writes, when it can be had.
std::optional<std::uintmax_t> tamano_de(const std::string& ruta) {
  std::error_code ec;
  const std::uintmax_t tamano = std::filesystem::file_size(ruta, ec);
  if (ec) return std::nullopt;
  return tamano;
}

// A gbak step: its line, the tool with no time limit (with a progress line on a terminal while it
// writes `destino`), "ok" or ErrorGbak with the tool's error text.
void paso_gbak(const char* paso, const std::string& inicio, std::vector<std::string> argumentos,
               std::string (*mensaje_error)(const std::string&), const std::string& exito,
               const std::string& destino, std::uintmax_t tamano_bd,
               const std::function<void(pid_t)>& al_iniciar = {}) {
  log(inicio, 1, false);
  argumentos.insert(argumentos.begin(), valor_requerido(estado().ruta_gbak, "RUTA_GBAK"));
  ResultadoProceso r;
  {
    MedirPaso medir(paso);
    LineaProgreso progreso("  " + inicio, destino, tamano_bd);
    r = correr_gbak(argumentos, VigilanciaProceso{al_iniciar, progreso.tarea()});
  }
  if (r.status != 0) throw ErrorGbak(mensaje_error(r.error));
  if (!exito.empty()) log(exito, 0, true);
}

}  // namespace

std::string ruta_respaldo_temporal() {
  return estado().ruta_respaldo_bd_actual + ".tmp";
}

void respaldar() {
  const RunState& e = estado();
  const std::string temporal = ruta_respaldo_temporal();
  // What an earlier, interrupted backup left there (or a planted link) is removed, not written through.
  borrar_archivo(temporal);
  const std::optional<std::uintmax_t> tamano_bd = tamano_de(e.ruta_bd_actual);
  metricas_tamanos(tamano_bd, std::nullopt, std::nullopt);
  paso_gbak("respaldo", mensaje_inicio_respaldar(),
            {"-b", "-t", "-se", "127.0.0.1:service_mgr", "-user", e.db_user, OPCION_PASSWORD, ORIGEN_PASSWORD,
             e.ruta_bd_actual, temporal},
            mensaje_error_respaldar, "", temporal, tamano_bd.value_or(0));
  renombrar_archivo(temporal, e.ruta_respaldo_bd_actual);
  metricas_tamanos(std::nullopt, std::nullopt, tamano_de(e.ruta_respaldo_bd_actual));
  log(mensaje_exito_respaldar(), 0, true);
}

void restaurar(const std::function<void(pid_t)>& al_iniciar) {
  const RunState& e = estado();
  paso_gbak("restauracion", mensaje_inicio_restaurar(),
            {"-c", "-replace", "-se", "127.0.0.1:service_mgr", "-p", "8192", "-user", e.db_user,
             OPCION_PASSWORD, ORIGEN_PASSWORD, e.ruta_respaldo_bd_actual, e.ruta_restaurar},
            mensaje_error_restaurar, "", e.ruta_restaurar,
            // The database file stands aside under its archived name while it is restored.
            tamano_de(e.ruta_archivar_bd_actual).value_or(0), al_iniciar);
  metricas_tamanos(std::nullopt, tamano_de(e.ruta_restaurar), std::nullopt);
  log(mensaje_exito_restaurar(), 0, true);
}

}  // namespace sanabase
