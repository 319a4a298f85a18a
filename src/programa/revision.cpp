#include "programa/revision.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "ciclo/espacio.h"
#include "ciclo/herramientas.h"
#include "correo/envio_correo.h"
#include "correo/smtp.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "empresa/nombre_empresa.h"
#include "empresa/rutas_actuales.h"
#include "empresa/rutas_empresa.h"
#include "firebird/conexion.h"
#include "firebird/consultas.h"
#include "firebird/credenciales.h"
#include "firebird/perfiles.h"
#include "firebird/servicio.h"
#include "programa/codigos_salida.h"
#include "programa/config.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/conexion_tcp.h"
#include "util/error_sistema.h"
#include "util/lista_python.h"
#include "util/proceso.h"
#include "util/texto.h"

namespace sanabase {

namespace {

using Motivo = std::optional<std::string>;  // nullopt: ok

class Revisiones {
 public:
  // Prints "{descripcion}... ok" or "{descripcion}... {motivo}"; a failure of the check itself is
  // its reason. True when ok.
  bool revisar(const std::string& descripcion, const std::function<Motivo()>& revision) {
    Motivo motivo;
    try {
      motivo = revision();
    } catch (const std::exception& e) {
      motivo = e.what();
    }
    escribir(descripcion, motivo ? *motivo : std::string("ok"));
    if (motivo) ++fallidas_;
    return !motivo;
  }
  // Prints "{descripcion}... advertencia: {aviso}": named, not counted as a failure.
  void advertir(const std::string& descripcion, const std::string& aviso) {
    escribir(descripcion, "advertencia: " + aviso);
  }
  int status() const { return fallidas_ == 0 ? SALIDA_OK : SALIDA_FALLO; }

 private:
  // One line, out at once: a check that hangs after it must not keep it in the buffer.
  static void escribir(const std::string& descripcion, const std::string& resultado) {
    const std::string linea = descripcion + "... " + resultado + "\n";
    std::fwrite(linea.data(), 1, linea.size(), stdout);
    std::fflush(stdout);
  }

  int fallidas_ = 0;
};

// The version that the tool prints for -z (gbak then ends with an error about missing files): what
// shows that the path holds Firebird's tool.
std::string version_de(const std::string& herramienta) {
  // The exit status is not consulted; the time limit and the printed text decide.
  ResultadoProceso r = correr_proceso({herramienta, "-z"}, "", std::chrono::seconds(20));
  if (r.agotado) throw std::runtime_error("no respondió en 20 segundos a la opción -z");
  const auto pos = r.salida.find("version ");
  if (pos == std::string::npos) {
    throw std::runtime_error("no parece la herramienta de Firebird: no mostró su versión con -z");
  }
  const auto fin = r.salida.find('\n', pos);
  // The 8 is the length of "version ". With "x version ABC\n", pos is 2 and fin is 13, so 3
  // characters from position 10 give "ABC". Without a line break the rest of the output is taken.
  return r.salida.substr(pos + 8, fin == std::string::npos ? std::string::npos : fin - pos - 8);
}

// Needs the "BDConfig" profile, so the caller registers the configuration database before its
// company loop. One match or several both count as known.
bool empresa_conocida(const std::string& nombre) {
  Conexion conexion = conectar("BDConfig");
  Cursor cursor = conexion.cursor();
  const long long cuenta = contar_empresa(cursor, nombre);
  conexion.commit_y_cerrar();
  return cuenta > 0;
}

Motivo usuarios_conectados(const RutasEmpresa& rutas) {
  RunState& st = estado();
  st.ruta_bd_shutdown = rutas.bd;
  // checar_usuarios_conectados answers "nobody" when it cannot attach; here that is the finding.
  registrar_perfil_bd({"BDOptimizar", "local_zts", rutas.bd, "inet", "NONE"});
  conectar("BDOptimizar").commit_y_cerrar();
  auto [hay, usuarios] = checar_usuarios_conectados();
  if (!hay) return std::nullopt;
  return "hay usuarios conectados, el paso fuera de línea fallaría: " + lista_python(usuarios);
}

// A folder the run writes into and never creates; root may still meet a read-only mount.
Motivo carpeta_escribible(const std::string& carpeta, const std::string& cual) {
  if (!es_carpeta(carpeta)) return cual + " no existe o no es una carpeta";
  if (::access(carpeta.c_str(), W_OK) != 0)
    return "no se puede escribir en " + cual + " (" + texto_error_sistema(errno) + ")";
  return std::nullopt;
}

// The folders that settings name for the run to write into: the backups' copies and the metrics.
void revisar_destinos_de_ajustes(Revisiones& r) {
  const ServiceSettings& ajustes = service_settings();
  if (const std::string& copias = ajustes.backup_copy_dir; !copias.empty()) {
    r.revisar("Carpeta de copias de los respaldos (BACKUP_COPY_DIR) " + copias, [&copias]() -> Motivo {
      // The run never creates it: a missing mount must not fill the local disk.
      if (auto motivo = carpeta_escribible(copias, "la carpeta"))
        return *motivo + ": ningún respaldo se copiaría";
      // The data folder's own folder there, once a run made it.
      const RunState& st = estado();
      if (!st.ruta_dir_datos) return std::nullopt;
      const std::string propia = rutas_empresa(*st.ruta_dir_datos, "", false, "", copias).carpeta_copia;
      if (!existe(propia)) return std::nullopt;
      if (auto motivo = carpeta_escribible(propia, "la carpeta " + propia))
        return *motivo + ": ningún respaldo se copiaría";
      return std::nullopt;
    });
  }
  if (const std::string& ajuste = ajustes.metrics_file; !ajuste.empty()) {
    // The file this data folder's runs write, beside the one the setting names.
    const RunState& st = estado();
    const std::string metricas =
        st.ruta_dir_datos ? archivo_metricas_de_datos(ajuste, *st.ruta_dir_datos) : ajuste;
    r.revisar("Archivo de métricas (METRICS_FILE) " + metricas, [&ajuste, &metricas]() -> Motivo {
      if (es_carpeta(ajuste)) return std::string("es una carpeta: las métricas no se escribirían");
      // The run writes a new file beside it and renames it into place.
      if (auto motivo = carpeta_escribible(carpeta_de(metricas), "la carpeta " + carpeta_de(metricas)))
        return *motivo + ": las métricas no se escribirían";
      return std::nullopt;
    });
  }
}

void revisar_correo(Revisiones& r, bool servidor_ok) {
  const RunState& st = estado();
  if (st.destinatarios.empty()) {
    r.revisar("Correo: sin destinatarios, la corrida no enviará el log", [] { return Motivo(); });
    return;
  }
  if (!servidor_ok) return;
  std::optional<CuentaAvisos> cuenta;
  const bool hay_cuenta = r.revisar("Cuenta de correo de avisos del sistema", [&]() -> Motivo {
    cuenta = cuenta_de_avisos();
    if (!cuenta) return sin_prefijo_error(mensaje_no_cuentas_correo());
    return std::nullopt;
  });
  if (!hay_cuenta) return;

  std::optional<RutaCorreo> ruta;
  r.revisar("Ruta de envío de la cuenta " + cuenta->dir_correo.value_or("(sin dirección)"), [&]() -> Motivo {
    ruta = ruta_de_proveedor(cuenta->proveedor);
    return std::nullopt;
  });
  if (!ruta) return;
  const std::string servidor = cuenta->servidor.value_or("(sin servidor)");
  std::string nombre_ruta;
  switch (*ruta) {
    case RutaCorreo::smtp:
      nombre_ruta = "SMTP con TLS (" + cuenta->servidor.value_or("sin servidor") + ")";
      break;
    case RutaCorreo::gmail:
      nombre_ruta = "API de Gmail";
      break;
    case RutaCorreo::microsoft:
      nombre_ruta = "Microsoft Graph";
      break;
  }
  if (*ruta == RutaCorreo::smtp) {
    std::string puerto = cuenta->puerto.value_or("");
    try {
      puerto = std::to_string(puerto_smtp(puerto_de_cuenta(cuenta->puerto)));
    } catch (const std::exception&) {
      // The check below gives the reason.
    }
    r.revisar("Puerto " + puerto + " del servidor SMTP " + servidor, [&]() -> Motivo {
      const std::optional<int> numero = puerto_de_cuenta(cuenta->puerto);
      checar_servidor_smtp(cuenta->servidor, numero);
      // Someone must listen there; the run's own limit for connecting bounds the wait.
      long limite = ServiceSettings{}.mail_timeout;
      try {
        limite = service_settings().mail_timeout;
      } catch (const std::exception&) {
        // Its own line gives the settings file's fault.
      }
      return probar_conexion_tcp(*cuenta->servidor, puerto_smtp(numero), limite);
    });
  }
  for (const std::string& clave : ajustes_de_ruta(*ruta)) {
    r.revisar("Ajuste " + clave + " para " + nombre_ruta, [&clave] { return falta_ajuste(clave); });
  }
}

// The file and its keys, read as the run reads them (the run state holds their values after it):
// nothing else can be checked without them. Every missing key is named on the one line.
bool revisar_archivo_config(Revisiones& r) {
  RunState& st = estado();
  const bool ok = r.revisar("Archivo de configuración " + st.ruta_config, [&]() -> Motivo {
    LecturaConfig lectura = leer_config();
    std::map<std::string, std::string>& claves = lectura.valores;
    std::string faltan;
    for (const std::string& clave : claves_faltantes(claves)) {
      faltan += (faltan.empty() ? "" : " ") + mensaje_falta_clave(clave.c_str());
    }
    if (!faltan.empty()) return faltan;
    if (config_de_otro_proceso(claves))
      return "es para otro proceso (TIPO_PROCESO=" + claves["TIPO_PROCESO"] + ")";
    if (config_de_otra_version(claves)) {
      return "la versión " + claves["VERSION_ARCHIVO"] + " no es compatible (se espera 1.0)";
    }
    // The run takes the value up to the second "=" without a word: a path or a name cut short.
    std::string cortados;
    for (const auto& [clave, texto] : lectura.valores_cortados) {
      cortados += (cortados.empty() ? "" : "; ") + texto;
    }
    if (!cortados.empty()) return cortados;
    return std::nullopt;
  });
  if (ok) st.ruta_bd_config = ruta_bd_config_de(*st.ruta_dir_datos);
  return ok;
}

// As the run, one invalid address is enough for no mail at all.
void revisar_destinatarios(Revisiones& r) {
  RunState& st = estado();
  r.revisar("Destinatarios", [&]() -> Motivo {
    std::string invalidas;
    for (const std::string& d : direcciones_invalidas(st.destinatarios)) {
      invalidas += (invalidas.empty() ? "" : ", ") + d;
    }
    if (invalidas.empty()) return std::nullopt;
    st.destinatarios.clear();
    return "direcciones no válidas (no se enviará el correo): " + invalidas;
  });
}

// True when the server takes the credentials: the checks that attach depend on it.
bool revisar_credenciales(Revisiones& r) {
  const bool ok = r.revisar("Credenciales del servidor en " + *estado().ruta_sysdba_creds, []() -> Motivo {
    cargar_creds_sysdba();
    registrar_servidor_firebird();
    // The service manager answers only to credentials that the server accepts.
    bases_en_uso_por_servidor();
    return std::nullopt;
  });
  if (const std::optional<std::string> aviso = aviso_credenciales_legibles()) {
    r.advertir("Permisos del archivo de credenciales " + *estado().ruta_sysdba_creds, *aviso);
  }
  return ok;
}

void revisar_herramientas(Revisiones& r) {
  const std::string& gbak = *estado().ruta_gbak;
  for (const auto& herramienta :
       {std::pair<std::string, std::string>{"gbak", gbak}, {"gfix", ruta_gfix_de(gbak)}}) {
    const std::string& nombre = herramienta.first;
    const std::string& ruta = herramienta.second;
    r.revisar("Herramienta " + nombre + " " + ruta, [&]() -> Motivo {
      try {
        // gbak as the run checks it before any company; the run has no such check of gfix.
        if (nombre == "gbak") checar_gbak();
      } catch (const GbakRutaIncorrecta&) {
        return std::string("no existe o no es un archivo");
      }
      if (!es_archivo_regular(ruta)) return std::string("no existe o no es un archivo");
      if (::access(ruta.c_str(), X_OK) != 0) return std::string("no es ejecutable");
      version_de(ruta);
      return std::nullopt;
    });
  }
}

// The data folder with its configuration database, the backup folder and the log folder.
void revisar_carpetas(Revisiones& r, const std::string& carpeta_log) {
  const RunState& st = estado();
  const std::string& datos = *st.ruta_dir_datos;
  r.revisar("Carpeta de datos " + datos, [&]() -> Motivo {
    if (!es_carpeta(datos)) return std::string("no existe o no es una carpeta");
    if (!es_archivo_regular(st.ruta_bd_config))
      return "no tiene la base de configuración " + st.ruta_bd_config;
    return std::nullopt;
  });
  const std::string respaldos = ruta_dir_respaldos(datos);
  r.revisar("Carpeta de respaldos " + respaldos, [&]() -> Motivo {
    if (es_carpeta(respaldos)) return std::nullopt;
    if (existe(respaldos)) return std::string("existe pero no es una carpeta");
    // The run creates it; a folder without its configuration database is still a folder.
    if (es_carpeta(datos) && ::access(datos.c_str(), W_OK) == 0) return std::nullopt;
    return std::string("no existe y no se puede crear");
  });
  r.revisar("Carpeta de log " + (carpeta_log.empty() ? std::string("(no indicada)") : carpeta_log),
            [&]() -> Motivo {
              if (carpeta_log.empty()) return std::nullopt;
              if (!es_carpeta(carpeta_log))
                return std::string("no existe o no es una carpeta: la corrida seguiría sin archivo de log");
              if (::access(carpeta_log.c_str(), W_OK) != 0)
                return std::string("no se puede escribir en ella");
              return std::nullopt;
            });
}

// The run reads them before any database leaves service, and stops on a value it refuses; the
// values that shape the night are shown.
void revisar_ajustes(Revisiones& r) {
  const bool ajustes_ok = r.revisar("Ajustes de sanabase en " + ruta_archivo_ajustes(), [] {
    service_settings();
    return Motivo();
  });
  if (!ajustes_ok) return;
  const ServiceSettings& ajustes = service_settings();
  const auto mostrar = [&r](const std::string& texto) { r.revisar(texto, [] { return Motivo(); }); };
  mostrar("Empresas en mantenimiento a la vez (PARALLEL_COMPANIES): " +
          std::to_string(ajustes.parallel_companies));
  mostrar("Espera del paso en línea por una sesión que ocupa la base de datos (ONLINE_WAIT_SECONDS): " +
          std::to_string(ajustes.online_wait_seconds) + " s");
  mostrar("Tiempo sin avance que se admite a gbak (TOOL_STALL_SECONDS): " +
          std::to_string(ajustes.tool_stall_seconds) + " s");
  mostrar(std::string("Recolección de basura durante el respaldo (BACKUP_COLLECT_GARBAGE): ") +
          (ajustes.backup_collect_garbage ? "yes" : "no"));
  const int dias_logs = ajustes.logs_kept_days;
  mostrar("Días que se guardan los logs (LOGS_KEPT_DAYS): " +
          (dias_logs == 0 ? std::string("0, se guardan todos") : std::to_string(dias_logs)));
  revisar_destinos_de_ajustes(r);
  const std::optional<int> limite = ajustes.maintenance_deadline;
  mostrar("Hora límite para terminar el mantenimiento (MAINTENANCE_DEADLINE): " +
          (limite ? texto_hora_del_dia(*limite) : std::string("sin límite")));
}

// One selected name as the run takes it: known to EMPRESAS, a name the cycle accepts with its
// file, room for its cycle, nobody attached.
void revisar_empresa(Revisiones& r, const std::string& seleccionada) {
  RunState& st = estado();
  // As the cycle trims a selected name.
  st.empresa = recortar(seleccionada, BLANCOS_ASCII);
  const std::string quien = "Empresa \"" + seleccionada + "\"";
  if (!st.es_config) {
    const bool conocida = r.revisar(quien + ": registrada en el sistema", [&]() -> Motivo {
      if (empresa_conocida(seleccionada)) return std::nullopt;
      // The lookup takes the name as written, blanks and all ("ACME, BETA").
      if (const char* donde = texto_blancos_alrededor(seleccionada)) {
        return "el sistema no la conoce así escrita, con espacios " + std::string(donde) +
               ": la corrida la omitirá; quite los espacios de EMPRESAS_SELECCIONADAS";
      }
      return std::string("el sistema no la conoce: la corrida la omitirá");
    });
    if (!conocida) return;
  }
  const RutasEmpresa rutas = fijar_rutas();
  const bool archivo_ok = r.revisar(quien + ": archivo " + rutas.bd, [&]() -> Motivo {
    // What the cycle refuses before it touches a file.
    if (auto problema = problema_de_nombre(st.empresa)) return sin_prefijo_error(*problema);
    if (!st.es_config) {
      const auto ajenas = empresas_registradas(nombres_propios(st.empresa));
      if (auto choque = choque_con_otra_empresa(st.empresa, carpeta_de(rutas.bd), ajenas))
        return sin_prefijo_error(*choque);
    }
    if (es_archivo_regular(rutas.bd)) return std::nullopt;
    return std::string("no existe");
  });
  if (!archivo_ok) return;
  r.revisar(quien + ": espacio libre", [&]() -> Motivo {
    auto falta = falta_de_espacio(rutas);
    if (falta) return sin_prefijo_error(*falta);
    return std::nullopt;
  });
  r.revisar(quien + ": usuarios conectados", [&rutas] { return usuarios_conectados(rutas); });
}

void revisar_empresas(Revisiones& r) {
  registrar_bd_config();
  for (const std::string& seleccionada : partir(*estado().empresas_seleccionadas, ',')) {
    revisar_empresa(r, seleccionada);
  }
}

}  // namespace

int revisar_configuracion(const std::vector<std::string>& argumentos) {
  if (argumentos.empty() || argumentos.size() > 4) {
    std::fputs(
        "Parametros incorrectos.\nuso: sanabase --check <archivo de configuracion> [<ruta para archivo "
        "log>]\n",
        stdout);
    return SALIDA_USO;
  }
  reiniciar_estado();
  estado().ruta_config = argumentos[0];
  Revisiones r;
  if (!revisar_archivo_config(r)) return r.status();
  revisar_destinatarios(r);
  const bool servidor_ok = revisar_credenciales(r);
  revisar_herramientas(r);
  revisar_carpetas(r, argumentos.size() >= 2 ? argumentos[1] : "");
  revisar_ajustes(r);
  // Without the configuration database, which the data folder's line names, every company and the
  // mail account would fail on the same missing file.
  const bool con_config = servidor_ok && es_archivo_regular(estado().ruta_bd_config);
  if (con_config) revisar_empresas(r);
  revisar_correo(r, con_config);
  return r.status();
}

}  // namespace sanabase
