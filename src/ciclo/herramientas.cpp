#include "ciclo/herramientas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ciclo/espacio.h"
#include "ciclo/progreso.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "ejecucion/textos_heredados.h"
#include "empresa/rutas_empresa.h"
#include "firebird/consultas.h"
#include "firebird/estado_bd.h"
#include "firebird/firebird.h"
#include "firebird/servicio.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/conexion_tcp.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/espera.h"
#include "util/generaciones.h"
#include "util/permisos.h"
#include "util/proceso.h"
#include "util/senales.h"
#include "util/texto.h"
#include "util/utf8.h"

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

// Runs a gfix step: the time-out fails it with `error_paso` and the note (unless `agotado_vuelve`:
// then the caller looks at what the step did); otherwise the standard error (and, for validation,
// the standard output) must be UTF-8.
ResultadoProceso correr_gfix(const std::vector<std::string>& argv, std::chrono::milliseconds limite,
                             const std::string& error_paso, bool con_salida, bool agotado_vuelve = false) {
  ResultadoProceso r = correr_proceso(argv, estado().db_pass + "\n", limite);
  if (r.agotado) {
    if (agotado_vuelve) return r;
    throw ErrorGfix(error_paso + nota_tiempo_agotado("gfix", limite));
  }
  checar_utf8(r.error, argv[0], "salida de error");
  if (con_salida) checar_utf8(r.salida, argv[0], "salida estándar");
  return r;
}

// Size of a file that a gbak step reads or writes, when it can be had.
std::optional<std::uintmax_t> tamano_de(const std::string& ruta) {
  std::error_code ec;
  const std::uintmax_t tamano = std::filesystem::file_size(ruta, ec);
  if (ec) return std::nullopt;
  return tamano;
}

// How long gbak may go without progress before it is stopped.
std::chrono::milliseconds limite_sin_progreso() {
  return limites_herramientas().sin_progreso_gbak.value_or(
      std::chrono::seconds(service_settings().tool_stall_seconds));
}

ResultadoProceso correr_gbak(const std::vector<std::string>& argv, VigilanciaProceso vigilancia,
                             const std::string& destino) {
  vigilancia.sin_progreso = limite_sin_progreso();
  vigilancia.medida = [destino] { return tamano_de(destino).value_or(0); };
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
    throw GbakRutaIncorrecta(TEXTO_GBAK_NO_ENCONTRADO);
  }
}

std::string ruta_gfix_de(const std::string& ruta_gbak) {
  return reemplazar_todo(ruta_gbak, "gbak", "gfix");
}

std::string ruta_por_servidor(const std::string& ruta) {
  return "127.0.0.1:" + ruta_resuelta(ruta);
}

std::string orden_en_linea(const std::string& ruta) {
  return "gfix -online -user SYSDBA -fetch_password stdin " + ruta_por_servidor(ruta);
}

namespace {

// The server refused the tool's attachment before it did anything: the database in single-user
// shutdown had its one attachment taken. (Every tool goes through the server, so the embedded
// engine's "Database already opened with engine instance" no longer happens.)
std::optional<std::string> rechazo_al_inicio(const std::string& error) {
  for (std::string linea : partir(error, '\n')) {
    linea = recortar(linea, BLANCOS_ASCII);
    const bool cerrada = linea.find("database ") != std::string::npos && linea.size() > 9 &&
                         linea.compare(linea.size() - 9, 9, " shutdown") == 0;
    if (cerrada) return linea;
  }
  return std::nullopt;
}

// A tool step tried again, a bounded number of times, while the server refuses it at its start and
// it has written nothing (`sin_escribir`).
struct Intentos {
  ResultadoProceso r;
  int reintentos = 0;
  std::string motivo;
};

Intentos con_reintentos(const std::function<ResultadoProceso()>& correr,
                        const std::function<bool()>& sin_escribir,
                        int intentos = limites_herramientas().intentos,
                        std::chrono::milliseconds espera = limites_herramientas().pausa_reintento) {
  Intentos i;
  int hechos = 0;
  esperar(
      [&] {
        i.r = correr();
        i.reintentos = hechos++;  // the tries before this one
        if (i.r.status == 0 || i.r.agotado || i.r.estancado) return true;
        const auto rechazo = rechazo_al_inicio(i.r.error);
        if (!rechazo || hechos >= intentos || !sin_escribir()) return true;
        if (i.motivo.empty()) i.motivo = *rechazo;
        return false;
      },
      {.pausa = espera, .que = "esperar para reintentar la herramienta"});
  return i;
}

std::string texto_reintentos(const Intentos& i) {
  return "El servidor rechazó la herramienta al empezar (" + i.motivo + "); se reintentó " +
         std::to_string(i.reintentos) + (i.reintentos == 1 ? " vez." : " veces.");
}

// After the step's "ok": that it needed more than one try.
void anotar_reintentos(const Intentos& i) {
  if (i.reintentos > 0) log(texto_reintentos(i), 1, true);
}

// The tool's error text, with the tries it took when there were several.
std::string error_con_reintentos(const Intentos& i) {
  return i.reintentos > 0 ? i.r.error + texto_reintentos(i) : i.r.error;
}

std::vector<std::string> argv_gfix() {
  RunState& e = estado();
  e.ruta_gfix = ruta_gfix_de(valor_requerido(e.ruta_gbak, "RUTA_GBAK"));
  return {e.ruta_gfix, "-user", e.db_user, OPCION_PASSWORD, ORIGEN_PASSWORD};
}

// gfix's only answer for a database that is already in normal service.
bool ya_en_linea(const ResultadoProceso& r) {
  return r.error.find("Target shutdown mode is invalid") != std::string::npos;
}

// Where the local server listens for its clients.
constexpr int PUERTO_SERVIDOR = 3050;

// How long the online step waits for a session that holds the one attachment.
std::chrono::milliseconds espera_en_linea() {
  return limites_herramientas().espera_conexion_ocupada.value_or(
      std::chrono::seconds(service_settings().online_wait_seconds));
}

// Who may hold the one attachment: the server refuses every other, so the monitoring tables cannot
// be read, and an attachment no process owns any more (a tool killed mid-step) the server keeps until
// it restarts: a forced shutdown returns success and frees nothing, and gfix -online and a SYSDBA
// login stay refused (measured on Firebird 3.0).
std::string texto_quien_ocupa() {
  const std::vector<ProcesoConectado> procesos = procesos_conectados_a(PUERTO_SERVIDOR);
  const std::string sin_proceso =
      "el servidor Firebird no permite terminarla ni poner la base de datos en línea (rechaza la conexión de "
      "SYSDBA y gfix -online, y un cierre forzado no la termina): solo reiniciar el servidor la libera "
      "(systemctl restart firebird3.0); después ejecute sanabase, que la pondrá en línea antes que nada.";
  if (procesos.empty()) {
    return " Ningún proceso de esta máquina tiene una conexión abierta al servidor Firebird: si la sesión "
           "tampoco es de otra máquina, quedó en el servidor sin proceso que la use (por ejemplo, una "
           "herramienta detenida a la fuerza), y " +
           sin_proceso;
  }
  std::string lista;
  for (const ProcesoConectado& p : procesos) {
    lista += (lista.empty() ? "" : ", ") + std::to_string(p.pid) + " (" + p.comando + ")";
  }
  return " Los procesos de esta máquina con una conexión abierta al servidor Firebird son " + lista +
         "; si la sesión es de uno de ellos, terminarlo la libera. Si no es de ningún proceso vivo (por "
         "ejemplo, una herramienta detenida a la fuerza), " +
         sin_proceso;
}

// The online step's wait ran out on the archived original of a successful cycle: " durante ..."
// and what follows the path.
std::string texto_original_sigue_fuera(std::chrono::milliseconds espera) {
  return " durante " + texto_duracion(espera) +
         ": sigue fuera de línea y la siguiente ejecución la pondrá en línea. La base de datos de " +
         estado().empresa + " sí está en servicio.";
}

// The online step's wait ran out on the company's own database: the command that ends it, once
// `cuando`.
std::string texto_pongala_en_servicio(const std::string& ruta, const std::string& cuando) {
  return ". Cuando " + cuando + ", póngala en servicio con " + orden_en_linea(ruta) +
         " (la contraseña de SYSDBA en la entrada estándar), o ejecute de nuevo sanabase, que la pondrá en "
         "línea antes que nada.";
}

// The wait ran out: said plainly, with the command that ends it. The company's own database out of
// service is what monitoring must see; the archived original after a successful cycle is not.
std::string texto_conexion_ocupada(const std::string& ruta, std::chrono::milliseconds espera,
                                   const RutasEmpresa& rutas) {
  const RunState& e = estado();
  if (ruta != rutas.bd) {
    return "Otra sesión ocupó la única conexión que admite la base de datos " + ruta +
           texto_original_sigue_fuera(espera);
  }
  return "LA BASE DE DATOS DE " + e.empresa +
         " QUEDÓ FUERA DE SERVICIO: otra sesión (del usuario SYSDBA o del dueño de la base de datos) "
         "ocupó la única conexión que admite la base de datos " +
         ruta + " durante " + texto_duracion(espera) + ", y nadie más puede conectarse a ella" +
         texto_pongala_en_servicio(ruta, "esa sesión termine") + texto_quien_ocupa();
}

// After an online step that failed otherwise: whether the company is left without its database.
std::string texto_fuera_de_servicio(const std::string& ruta, const RutasEmpresa& rutas) {
  const RunState& e = estado();
  if (ruta != rutas.bd) return "";
  metricas_en_servicio(false);
  return " LA BASE DE DATOS DE " + e.empresa + " QUEDÓ FUERA DE SERVICIO.";
}

// gfix's words for a connection to the server that broke while the step ran: the server was
// restarted, or dropped it. Read as text: gfix is a process of its own, and its standard error is
// all it gives.
bool conexion_perdida(const std::string& error) {
  for (const char* texto :
       {"Error reading data from the connection", "Error writing data to the connection", "connection lost",
        "Connection lost", "connection shutdown", "connection refused", "Connection refused"}) {
    if (error.find(texto) != std::string::npos) return true;
  }
  return false;
}

// Whether the server answers its service manager now, within the server's limit: what a step the
// server stalled or dropped waits for before it is tried again.
bool servidor_responde() {
  try {
    bases_en_uso_por_servidor();
    return true;
  } catch (const FalloConsultaServidor& e) {
    // A refusal (a login, a right) is an answer too; a server that is down or stalled is not.
    return !e.sin_respuesta();
  }
}

// The server stalled or dropped the step for the whole wait.
std::string texto_sin_respuesta(const std::string& ruta, std::chrono::milliseconds espera,
                                const RutasEmpresa& rutas) {
  const RunState& e = estado();
  if (ruta != rutas.bd) {
    return " El servidor Firebird no respondió al paso en línea de la base de datos " + ruta +
           texto_original_sigue_fuera(espera);
  }
  return " LA BASE DE DATOS DE " + e.empresa +
         " QUEDÓ FUERA DE SERVICIO: el servidor Firebird no respondió al paso en línea de la base de datos " +
         ruta + " durante " + texto_duracion(espera) +
         texto_pongala_en_servicio(ruta, "el servidor responda");
}

// The online step through the server: a session that holds the one attachment of a database in
// single-user shutdown is waited for, a bounded time, since gfix cannot reach the file until it
// leaves; a step that the server stalled past its limit or dropped is tried again as soon as the
// server answers, within the same wait. Returns gfix's last result; ConexionOcupada when a session
// held it for the whole wait, ServidorNoResponde when the server did not answer for all of it.
ResultadoProceso correr_online(const std::string& ruta, const std::string& error_paso,
                               const RutasEmpresa& rutas) {
  std::vector<std::string> argv = argv_gfix();
  argv.insert(argv.end(), {"-online", ruta_por_servidor(ruta)});
  const auto espera = espera_en_linea();
  const auto hasta = std::chrono::steady_clock::now() + espera;
  bool avisado = false;
  bool avisado_sin_respuesta = false;
  int con_servidor_vivo = 0;
  ResultadoProceso r;
  // The server stalled the step past its limit, or dropped it.
  const auto sin_respuesta = [&] { return r.agotado || (r.status != 0 && conexion_perdida(r.error)); };
  const FinEspera fin = esperar(
      [&] {
        if (sin_respuesta() && !servidor_responde()) return false;
        r = correr_gfix(argv, limites_herramientas().shutdown, error_paso, false, true);
        if (r.agotado) r.error = nota_tiempo_agotado("gfix", limites_herramientas().shutdown);
        if (sin_respuesta()) {
          // A server that answers at once did not stall: the tool itself hung or failed, and trying
          // it again for the whole wait would only hold the company out of service longer.
          if (servidor_responde() && ++con_servidor_vivo >= 3) return true;
          if (!avisado_sin_respuesta) {
            std::string motivo = recortar(r.error, BLANCOS_ASCII);
            if (!motivo.empty() && motivo.back() == '.') motivo.pop_back();
            log("El servidor Firebird no respondió al paso en línea de la base de datos " + ruta + " (" +
                    motivo + "); sigue fuera de línea y se reintenta en cuanto el servidor responda, hasta " +
                    texto_duracion(espera) + ".",
                1, true);
            avisado_sin_respuesta = true;
          }
          return false;
        }
        checar_utf8(r.error, argv[0], "salida de error");
        if (r.status == 0 || ya_en_linea(r) || !rechazo_al_inicio(r.error)) return true;
        if (!avisado && std::chrono::steady_clock::now() < hasta) {
          // Nobody else can attach to ask who it is: that is what single-user shutdown means.
          log("La base de datos " + ruta +
                  " está fuera de línea y otra sesión (del usuario SYSDBA o del dueño de la base de datos) "
                  "ocupa la única conexión que admite así; se espera hasta " +
                  texto_duracion(espera) + " a que la deje para ponerla en línea.",
              1, true);
          avisado = true;
        }
        return false;
      },
      {.hasta = hasta, .pausa = std::chrono::milliseconds(50), .que = "esperar para poner en línea"});
  const bool de_la_empresa = ruta == rutas.bd;
  if (fin == FinEspera::vencida) {
    if (de_la_empresa) metricas_en_servicio(false);
    if (sin_respuesta()) {
      // Nothing after it could reach the server either (the next company, the mail's account): the
      // run ends, and the journal keeps the step for the next one.
      throw ServidorNoResponde(error_paso + r.error + texto_sin_respuesta(ruta, espera, rutas));
    }
    throw ConexionOcupada(error_paso + r.error + texto_conexion_ocupada(ruta, espera, rutas));
  }
  const bool en_linea = r.status == 0 || ya_en_linea(r);
  if (de_la_empresa) metricas_en_servicio(en_linea);
  if (avisado_sin_respuesta && en_linea) {
    log("El servidor volvió a responder y la base de datos " + ruta + " está en línea.", 1, true);
  }
  return r;
}

// A file that is not there, by the tool's text or by the file system (the server words it its way).
bool bd_no_existe(const std::string& ruta, const ResultadoProceso& r) {
  return r.error.find("No such file or directory") != std::string::npos || !existe(ruta);
}

}  // namespace

void checar_antes_de_desconectar(const std::string& ruta) {
  std::optional<int> modo;
  try {
    modo = modo_apagado(ruta);
  } catch (const ServidorNoResponde& e) {
    throw ServidorNoResponde(e.msg() + " La base de datos de " + estado().empresa +
                             " no se puso fuera de servicio, ni la de ninguna empresa después de ella.");
  } catch (const fb::Error&) {
    // The server answered, with a failure of this file: the offline step reports it in its words.
    return;
  }
  if (modo && *modo != 0) {
    metricas_en_servicio(false);
    throw ErrorGfix(std::string(PREFIJO_ERROR) + "La base de datos " + ruta + " de " + estado().empresa +
                    " ya estaba fuera de servicio antes del mantenimiento (cierre " +
                    texto_modo_apagado(*modo) +
                    "), probablemente por un administrador: no se tocó y no se procesó. Cuando deba volver "
                    "a servicio: " +
                    orden_en_linea(ruta) + ".");
  }
}

namespace {

// The offline step took effect (or may have): the cycle brings the database online, and until it
// does, the company is out of service as far as monitoring goes.
void desconectada(RunState& e) {
  e.desconexion_exitosa = true;
  metricas_en_servicio(false);
}

}  // namespace

void shutdown(const std::string& operacion, const std::string& ruta, const RutasEmpresa& rutas) {
  const bool offline = operacion == "offline";
  if (!offline && operacion != "online") {
    throw std::invalid_argument("Operación de gfix desconocida: " + operacion);
  }
  RunState& e = estado();
  e.ruta_bd_shutdown = ruta;
  const std::string error_paso = offline ? mensaje_error_offline() : mensaje_error_online();
  ResultadoProceso r;
  {
    MedirPaso medir(offline ? "fuera_de_linea" : "en_linea");
    if (offline) {
      std::vector<std::string> argv = argv_gfix();
      argv.insert(argv.end(), {"-shut", "single", "-attach", "0", ruta_por_servidor(ruta)});
      log(mensaje_desconectando(), 1, false);
      r = correr_gfix(argv, limites_herramientas().shutdown, error_paso, false, true);
    } else {
      r = correr_online(ruta, error_paso, rutas);
    }
  }
  if (r.status == 0 && !r.agotado) {
    if (offline) {
      log(mensaje_desconexion_exitosa(), 0, true);
      desconectada(e);
    }
    return;
  }
  if (!offline) {
    // gfix's only answer for a database already in normal service: what the step was for.
    if (ya_en_linea(r)) return;
    throw ErrorGfix(error_paso + r.error + texto_fuera_de_servicio(ruta, rutas));
  }

  // The step may have taken effect before it failed or was stopped: the server says. When it cannot
  // say, the database is treated as shut down, so that the online step runs and the journal stays
  // until that is settled.
  std::string nota;
  try {
    // A tool stopped or killed mid-step leaves its request running in the server, which may still
    // apply the shutdown: the answer counts once the server has let go of the database. When it
    // does not in time, the outcome stays unknown and the online step runs all the same.
    const bool cortado = r.agotado || r.status >= 128;
    if (cortado && !esperar_bases_libres({ruta}, std::chrono::seconds(10))) {
      desconectada(e);
    }
    if (estado_archivo_bd(ruta) == EstadoArchivoBd::fuera_de_servicio) {
      desconectada(e);
      nota = "La base de datos quedó fuera de línea de todos modos; se pone de nuevo en línea.";
    }
  } catch (const std::exception&) {
    desconectada(e);
  }
  const std::string error =
      r.agotado ? nota_tiempo_agotado("gfix", limites_herramientas().shutdown) : r.error;
  auto [hay_usuarios, usuarios] = checar_usuarios_conectados();
  if (hay_usuarios) {
    throw ErrorGfix(error_paso + error + texto_usuarios_conectados(usuarios) + nota);
  }
  if (!r.agotado && bd_no_existe(ruta, r)) {
    throw ErrorGfix(mensaje_error_bd_no_existe(nombre_de(ruta)));
  }
  throw ErrorGfix(error_paso + error + nota);
}

bool poner_en_linea_si_hace_falta(const std::string& ruta, const RutasEmpresa& rutas) {
  estado().ruta_bd_shutdown = ruta;
  const std::string error_paso = mensaje_error_online();
  ResultadoProceso r = correr_online(ruta, error_paso, rutas);
  if (r.status == 0) return true;
  if (ya_en_linea(r)) return false;
  throw ErrorGfix(error_paso + r.error + texto_fuera_de_servicio(ruta, rutas));
}

std::chrono::milliseconds limite_validacion(std::uintmax_t tamano) {
  const std::chrono::milliseconds por_tamano{tamano / (BYTES_POR_SEGUNDO_VALIDACION / 1000)};
  return std::max(limites_herramientas().validacion, por_tamano);
}

void diagnosticar(const std::string& ruta) {
  log(mensaje_diagnosticando(), 1, false);
  std::vector<std::string> argv = argv_gfix();
  argv.insert(argv.end(), {"-v", "-fu", ruta_por_servidor(ruta)});
  const std::string error_paso = mensaje_error_diagnosticar();
  MedirPaso medir("validacion");
  // A session that took the one attachment of the database in single-user shutdown refuses the
  // validation before it has looked at anything.
  const Intentos i =
      con_reintentos([&] { return correr_gfix(argv, limites_herramientas().validacion, error_paso, true); },
                     [] { return true; }, limites_herramientas().intentos_validacion,
                     limites_herramientas().pausa_validacion);
  if (i.r.status != 0) throw ErrorGfix(error_paso + error_con_reintentos(i));
  // gfix reports what validation found on standard output, even with exit status 0.
  if (!i.r.salida.empty()) throw ErrorGfix(error_paso + i.r.salida);
  log(mensaje_diagnostico_exitoso(), 0, true);
  anotar_reintentos(i);
}

namespace {

// A gbak step: its line, the tool with no time limit (with a progress line on a terminal while it
// writes `destino`), tried again while the server refuses it at its start with `destino` not yet
// written; ErrorGbak with the tool's error text.
Intentos paso_gbak(const char* paso, const std::string& inicio, std::vector<std::string> argumentos,
                   std::string (*mensaje_error)(const std::string&), const std::string& destino,
                   std::uintmax_t tamano_bd, const std::function<void(pid_t)>& al_iniciar = {}) {
  log(inicio, 1, false);
  argumentos.insert(argumentos.begin(), valor_requerido(estado().ruta_gbak, "RUTA_GBAK"));
  MedirPaso medir(paso);
  const Intentos i = con_reintentos(
      [&] {
        LineaProgreso progreso("  " + inicio, destino, tamano_bd,
                               std::string(paso) == "restauracion" ? "restauración" : paso);
        return correr_gbak(
            argumentos,
            VigilanciaProceso{al_iniciar, progreso.tarea(), {}, {}, static_cast<bool>(al_iniciar)}, destino);
      },
      [&] { return !existe(destino); });
  if (i.r.estancado) {
    throw ErrorGbak(mensaje_error("la herramienta gbak no avanzó durante " +
                                  texto_duracion(limite_sin_progreso()) + " (el archivo " + destino +
                                  " no creció y no escribió nada) y fue detenida."));
  }
  if (i.r.status != 0) throw ErrorGbak(mensaje_error(error_con_reintentos(i)));
  return i;
}

// The server writes the backup readable by every account; it holds the company's whole data. The
// new one and any kept one found so go to the data folder's group and no further. A failure costs
// one log line, not the backup.
void limitar_lectura_de_respaldos(const std::string& nuevo) {
  std::vector<std::string> rutas{nuevo};
  try {
    dar_permisos_de_respaldo(nuevo, valor_requerido(estado().ruta_dir_datos, "RUTA_CONEX"));
    rutas = generaciones_de(nuevo);
  } catch (const std::runtime_error& fallo) {
    log(std::string(PREFIJO_ERROR) + fallo.what(), 1, true);
    rutas.clear();
  }
  for (const std::string& ruta : rutas) {
    try {
      quitar_permisos_ajenos(ruta);
    } catch (const std::runtime_error& fallo) {
      log(std::string(PREFIJO_ERROR) + fallo.what(), 1, true);
    }
  }
}

}  // namespace

std::int64_t respaldar(
    const RutasEmpresa& rutas, const std::string& origen,
    const std::function<std::optional<std::string>()>& ceder,
    const std::function<void(const RespaldoVerificado&, std::uintmax_t)>& antes_de_nombrar) {
  const RunState& e = estado();
  const std::string& temporal = rutas.respaldo_temporal;
  // What an earlier, interrupted backup left there (or a planted link) is removed, not written through.
  borrar_archivo(temporal);
  const std::optional<std::uintmax_t> tamano_bd = tamano_de(origen);
  metricas_tamanos(tamano_bd, std::nullopt, std::nullopt);
  espacio_escribiendo(temporal);
  std::vector<std::string> argumentos = {"-b",    "-t",      "-se",           "127.0.0.1:service_mgr",
                                         "-user", e.db_user, OPCION_PASSWORD, ORIGEN_PASSWORD,
                                         origen,  temporal};
  // Collecting garbage rewrites pages of a file the restore replaces at once; a failed cycle puts
  // the original back as it was and the next night tries again.
  if (!service_settings().backup_collect_garbage) argumentos.insert(argumentos.begin() + 2, "-g");
  const Intentos i = paso_gbak("respaldo", mensaje_inicio_respaldar(), argumentos, mensaje_error_respaldar,
                               temporal, tamano_bd.value_or(0));
  std::optional<std::string> apartado;
  try {
    if (ceder) apartado = ceder();
  } catch (const Interrupcion&) {
    throw;
  } catch (const std::runtime_error& fallo) {
    throw ErrorGbak(mensaje_error_respaldar(fallo.what()));
  }
  struct stat nuevo;
  if (antes_de_nombrar && ::stat(temporal.c_str(), &nuevo) == 0) {
    // The rename keeps its time and length, which is what tells this file from another later.
    // Its SHA-256 is read beside the restore, off the cycle's path.
    antes_de_nombrar(RespaldoVerificado{rutas.respaldo, "", "", nuevo.st_mtime},
                     static_cast<std::uintmax_t>(nuevo.st_size));
  }
  renombrar_archivo(temporal, rutas.respaldo);
  espacio_escrito(rutas.respaldo);
  struct stat escrito;
  if (::stat(rutas.respaldo.c_str(), &escrito) != 0) {
    throw ErrorGbak(mensaje_error_respaldar(
        texto_no_fue_posible("leer los datos del respaldo " + rutas.respaldo, errno)));
  }
  metricas_tamanos(std::nullopt, std::nullopt, tamano_de(rutas.respaldo));
  log(mensaje_exito_respaldar(), 0, true);
  if (apartado) log(*apartado, 1, true);
  limitar_lectura_de_respaldos(rutas.respaldo);
  anotar_reintentos(i);
  return escrito.st_mtime;
}

void restaurar(const RutasEmpresa& rutas, const std::string& destino, const std::string& original,
               const std::function<void(pid_t)>& al_iniciar) {
  restaurar_desde(rutas.respaldo, destino, original, al_iniciar);
}

void restaurar_desde(const std::string& respaldo, const std::string& destino, const std::string& original,
                     const std::function<void(pid_t)>& al_iniciar, bool leer_en_cliente) {
  const RunState& e = estado();
  // A smaller page than the original's can refuse an index key the original holds.
  const unsigned pagina = std::max(8192u, tamano_pagina(original));
  espacio_escribiendo(destino);
  // "-c" without "-replace": the server creates the file exclusively, so it never writes through a
  // file or link that appeared at that name.
  std::vector<std::string> argumentos = {
      "-c", "-p", std::to_string(pagina), "-user", e.db_user, OPCION_PASSWORD, ORIGEN_PASSWORD};
  if (leer_en_cliente) {
    // gbak reads the file itself and the server writes the database.
    argumentos.insert(argumentos.end(), {respaldo, ruta_por_servidor(destino)});
  } else {
    argumentos.insert(argumentos.begin() + 1, {"-se", "127.0.0.1:service_mgr"});
    argumentos.insert(argumentos.end(), {respaldo, destino});
  }
  const Intentos i = paso_gbak("restauracion", mensaje_inicio_restaurar(), argumentos,
                               mensaje_error_restaurar, destino, tamano_de(original).value_or(0), al_iniciar);
  espacio_escrito(destino);
  metricas_tamanos(std::nullopt, tamano_de(destino), std::nullopt);
  log(mensaje_exito_restaurar(), 0, true);
  anotar_reintentos(i);
}

}  // namespace sanabase
