#include "programa/revision.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include "correo/envio_correo.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "firebird/conexion.h"
#include "firebird/consultas.h"
#include "firebird/credenciales.h"
#include "firebird/perfiles.h"
#include "firebird/servicio.h"
#include "mantenimiento/ciclo.h"
#include "mantenimiento/espacio.h"
#include "programa/config.h"
#include "programa/optimizar.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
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
    std::string linea = descripcion + "... " + (motivo ? *motivo : std::string("ok")) + "\n";
    std::fwrite(linea.data(), 1, linea.size(), stdout);
    std::fflush(stdout);
    if (motivo) ++fallidas_;
    return !motivo;
  }
  int status() const { return fallidas_ == 0 ? SALIDA_OK : SALIDA_FALLO; }

 private:
  int fallidas_ = 0;
};

std::string sin_prefijo(std::string texto) {
  const std::string prefijo = PREFIJO_ERROR;
  if (texto.rfind(prefijo, 0) == 0) texto.erase(0, prefijo.size());
  return texto;
}

// The version that the tool prints for -z (gbak then ends with an error about missing files): what
// shows that the path holds Firebird's tool.
std::string version_de(const std::string& herramienta) {
  ResultadoProceso r = correr_proceso({herramienta, "-z"}, "", std::chrono::seconds(20));
  if (r.agotado) throw std::runtime_error("no respondió en 20 segundos a la opción -z");
  const auto pos = r.salida.find("version ");
  if (pos == std::string::npos) {
    throw std::runtime_error("no parece la herramienta de Firebird: no mostró su versión con -z");
  }
  const auto fin = r.salida.find('\n', pos);
  return r.salida.substr(pos + 8, fin == std::string::npos ? std::string::npos : fin - pos - 8);
}

bool empresa_conocida(const std::string& nombre) {
  Conexion conexion = conectar("BDConfig");
  Cursor cursor = conexion.cursor();
  const long long cuenta = contar_empresa(cursor, nombre);
  conexion.commit_y_cerrar();
  return cuenta > 0;
}

Motivo usuarios_conectados() {
  RunState& st = estado();
  st.ruta_bd_shutdown = st.ruta_bd_actual;
  // checar_usuarios_conectados answers "nobody" when it cannot attach; here that is the finding.
  registrar_perfil_bd({"BDOptimizar", "local_zts", st.ruta_bd_actual, "inet", "NONE"});
  conectar("BDOptimizar").commit_y_cerrar();
  auto [hay, usuarios] = checar_usuarios_conectados();
  if (!hay) return std::nullopt;
  return "hay usuarios conectados, el paso fuera de línea fallaría: " + lista_python(usuarios);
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
    if (!cuenta) return sin_prefijo(mensaje_no_cuentas_correo());
    return std::nullopt;
  });
  if (!hay_cuenta) return;

  const Valor& proveedor = cuenta->proveedor;
  std::vector<std::pair<const char*, std::string ServiceSettings::*>> ajustes;
  std::string ruta;
  if (proveedor == "N") {
    ruta = "SMTP con TLS (" + cuenta->servidor.value_or("sin servidor") + ")";
    ajustes = {{"BLOWFISH_KEY", &ServiceSettings::blowfish_key}};
  } else if (proveedor == "G") {
    ruta = "API de Gmail";
    ajustes = {{"ZTS_CLIENT_ID", &ServiceSettings::zts_client_id},
               {"ZTS_CLIENT_SECRET", &ServiceSettings::zts_client_secret}};
  } else if (proveedor == "M") {
    ruta = "Microsoft Graph";
    ajustes = {{"CLIENT_ID", &ServiceSettings::client_id}};
  }
  r.revisar("Ruta de envío de la cuenta " + cuenta->dir_correo.value_or("(sin dirección)"), [&]() -> Motivo {
    if (!ruta.empty()) return std::nullopt;
    if (!proveedor) return "la cuenta no tiene servidor de correo asignado: no se enviará el correo";
    return "proveedor de autenticación desconocido \"" + *proveedor + "\": no se enviará el correo";
  });
  if (ruta.empty()) return;
  if (proveedor == "N") {
    // The sender speaks implicit TLS only: a STARTTLS port fails every night with a TLS error.
    const std::string puerto = cuenta->puerto.value_or("465") == "0" ? "465" : cuenta->puerto.value_or("465");
    r.revisar("Puerto " + puerto + " del servidor SMTP " + cuenta->servidor.value_or("(sin servidor)"),
              [&]() -> Motivo {
                if (puerto != "25" && puerto != "587") return std::nullopt;
                return "el puerto " + puerto +
                       " espera texto sin cifrar y STARTTLS, y el programa solo usa TLS implícito: configure "
                       "la cuenta con el puerto 465";
              });
  }
  for (const auto& ajuste : ajustes) {
    // Named copies: clang 14 cannot capture structured bindings in a lambda.
    const auto& clave = ajuste.first;
    const auto campo = ajuste.second;
    r.revisar(std::string("Ajuste ") + clave + " para " + ruta, [&]() -> Motivo {
      if ((service_settings().*campo).empty()) {
        return std::string("falta (archivo de ajustes de sanabase o variable de entorno SANABASE_") + clave +
               ")";
      }
      return std::nullopt;
    });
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
  RunState& st = estado();
  st.ruta_config = argumentos[0];
  Revisiones r;

  // The configuration file and its keys: nothing else can be checked without them.
  std::map<std::string, std::string> claves;
  const bool config_ok = r.revisar("Archivo de configuración " + st.ruta_config, [&]() -> Motivo {
    claves = leer_claves_config(st.ruta_config);
    std::vector<std::string> faltan;
    for (const char* clave :
         {"VERSION_ARCHIVO", "TIPO_PROCESO", "TIPO_DB", "RUTA_CONEX", "RUTA_GBAK", "RUTA_SYSDBA_PASSWORD"}) {
      if (!claves.count(clave)) faltan.push_back(clave);
    }
    if (claves.count("TIPO_DB") && claves["TIPO_DB"] != "CM" && !claves.count("EMPRESAS_SELECCIONADAS")) {
      faltan.push_back("EMPRESAS_SELECCIONADAS");
    }
    if (!faltan.empty()) {
      std::string lista;
      for (const auto& f : faltan) lista += (lista.empty() ? "" : ", ") + f;
      return "faltan las claves " + lista;
    }
    if (claves["TIPO_PROCESO"] != "O")
      return "es para otro proceso (TIPO_PROCESO=" + claves["TIPO_PROCESO"] + ")";
    if (claves["VERSION_ARCHIVO"] != "1.0") {
      return "la versión " + claves["VERSION_ARCHIVO"] + " no es compatible (se espera 1.0)";
    }
    return std::nullopt;
  });
  if (!config_ok) return r.status();
  st.ruta_dir_datos = claves["RUTA_CONEX"];
  st.ruta_gbak = claves["RUTA_GBAK"];
  st.ruta_sysdba_creds = claves["RUTA_SYSDBA_PASSWORD"];
  st.empresas_seleccionadas = claves["TIPO_DB"] == "CM" ? "Config" : claves["EMPRESAS_SELECCIONADAS"];
  st.ruta_bd_config = *st.ruta_dir_datos + "/System/Config.fdb";

  r.revisar("Destinatarios", [&]() -> Motivo {
    std::string invalidas;
    for (const std::string& d : partir(claves["DESTINATARIOS"], ';')) {
      if (!d.empty() && !direccion_valida(d)) invalidas += (invalidas.empty() ? "" : ", ") + d;
    }
    if (!invalidas.empty()) return "direcciones no válidas (no se enviará el correo): " + invalidas;
    st.destinatarios = claves["DESTINATARIOS"];
    return std::nullopt;
  });

  const bool servidor_ok =
      r.revisar("Credenciales del servidor en " + *st.ruta_sysdba_creds, [&]() -> Motivo {
        cargar_creds_sysdba();
        registrar_servidor_firebird();
        // The service manager answers only to credentials that the server accepts.
        bases_en_uso_por_servidor();
        return std::nullopt;
      });

  const std::string gfix = [&] {
    std::string ruta = *st.ruta_gbak;
    for (auto pos = ruta.find("gbak"); pos != std::string::npos; pos = ruta.find("gbak", pos + 4)) {
      ruta.replace(pos, 4, "gfix");
    }
    return ruta;
  }();
  for (const auto& herramienta :
       {std::pair<std::string, std::string>{"gbak", *st.ruta_gbak}, {"gfix", gfix}}) {
    const std::string& nombre = herramienta.first;
    const std::string& ruta = herramienta.second;
    r.revisar("Herramienta " + nombre + " " + ruta, [&]() -> Motivo {
      if (!es_archivo_regular(ruta)) return std::string("no existe o no es un archivo");
      if (::access(ruta.c_str(), X_OK) != 0) return std::string("no es ejecutable");
      version_de(ruta);
      return std::nullopt;
    });
  }

  const std::string& datos = *st.ruta_dir_datos;
  const bool datos_ok = r.revisar("Carpeta de datos " + datos, [&]() -> Motivo {
    if (!es_carpeta(datos)) return std::string("no existe o no es una carpeta");
    if (!es_archivo_regular(st.ruta_bd_config))
      return "no tiene la base de configuración " + st.ruta_bd_config;
    return std::nullopt;
  });
  r.revisar("Carpeta de respaldos " + datos + "/Respaldos", [&]() -> Motivo {
    if (es_carpeta(datos + "/Respaldos")) return std::nullopt;
    if (existe(datos + "/Respaldos")) return std::string("existe pero no es una carpeta");
    if (datos_ok && ::access(datos.c_str(), W_OK) == 0) return std::nullopt;  // the run creates it
    return std::string("no existe y no se puede crear");
  });
  const std::string carpeta_log = argumentos.size() >= 2 ? argumentos[1] : "";
  r.revisar("Carpeta de log " + (carpeta_log.empty() ? std::string("(no indicada)") : carpeta_log),
            [&]() -> Motivo {
              if (carpeta_log.empty()) return std::nullopt;
              if (!es_carpeta(carpeta_log))
                return std::string("no existe o no es una carpeta: la corrida seguiría sin archivo de log");
              if (::access(carpeta_log.c_str(), W_OK) != 0)
                return std::string("no se puede escribir en ella");
              return std::nullopt;
            });

  if (servidor_ok) {
    registrar_bd_config();
    st.es_config = *st.empresas_seleccionadas == "Config";
    for (const std::string& seleccionada : partir(*st.empresas_seleccionadas, ',')) {
      // As the cycle trims a selected name.
      st.empresa = recortar(seleccionada, BLANCOS_ASCII);
      const std::string quien = "Empresa \"" + seleccionada + "\"";
      if (!st.es_config) {
        const bool conocida = r.revisar(quien + ": registrada en el sistema", [&]() -> Motivo {
          if (empresa_conocida(seleccionada)) return std::nullopt;
          return std::string("el sistema no la conoce: la corrida la omitirá");
        });
        if (!conocida) continue;
      }
      fijar_rutas();
      if (!r.revisar(quien + ": archivo " + st.ruta_bd_actual, [&]() -> Motivo {
            if (es_archivo_regular(st.ruta_bd_actual)) return std::nullopt;
            return std::string("no existe");
          })) {
        continue;
      }
      r.revisar(quien + ": espacio libre", [&]() -> Motivo {
        // A backup folder that the run has yet to create lies in the data folder's file system.
        if (!es_carpeta(carpeta_de(st.ruta_respaldo_bd_actual))) {
          st.ruta_respaldo_bd_actual =
              carpeta_de(st.ruta_bd_actual) + "/" + st.empresa + "_MANTENIMIENTO.fbk";
        }
        auto falta = falta_de_espacio();
        if (falta) return sin_prefijo(*falta);
        return std::nullopt;
      });
      r.revisar(quien + ": usuarios conectados", usuarios_conectados);
    }
  }

  revisar_correo(r, servidor_ok);
  return r.status();
}

}  // namespace sanabase
