#include "programa/optimizar.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

#include "correo/envio_correo.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/metricas.h"
#include "ejecucion/registro.h"
#include "empresa/rutas_actuales.h"
#include "firebird/servicio.h"
#include "noche/corrida_nocturna.h"
#include "programa/codigos_salida.h"
#include "programa/config.h"
#include "programa/estado_empresas.h"
#include "programa/linea_de_ordenes.h"
#include "programa/preparacion_corrida.h"
#include "programa/restaurar.h"
#include "programa/revision.h"
#include "programa/verificar_respaldos.h"
#include "respaldos/historial.h"
#include "respaldos/respaldos_guardados.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/senales.h"

namespace sanabase {

namespace {

// The general failure report: an empty line, then the failure's text at indent 1. Each line is
// tried on its own: log writes standard output before the file, so a log file that cannot take
// the empty line must not keep the failure's text from the administrator.
void reportar_fallo(const std::string& texto) {
  for (const auto& [linea, indent] : {std::pair<std::string, int>{"", 0}, {texto, 1}}) {
    try {
      log(linea, indent, true);
    } catch (const std::exception&) {
      // Already on standard output; the log file is what failed, and nothing more can be done here.
    }
  }
}

// The process holds the administrator password and mail secrets: no core file may keep them.
void sin_volcados_de_memoria() {
  const struct rlimit ninguno = {0, 0};
  if (::setrlimit(RLIMIT_CORE, &ninguno) != 0 || ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    throw std::runtime_error(texto_no_fue_posible("desactivar los volcados de memoria", errno));
  }
}

// What alerts need besides the run's own facts: each company's last success and its backups, from
// the history. A history that cannot be read leaves them out.
void sumar_historial(MetricasCorrida& m) {
  std::vector<RegistroHistorial> historial;
  try {
    historial = leer_historial(ruta_dir_respaldos(m.datos));
  } catch (const std::exception&) {
    return;
  }
  for (MetricasEmpresa& e : m.empresas) {
    std::string nuevo;
    for (const RegistroHistorial& r : historial) {
      if (r.empresa != e.empresa) continue;
      if (r.resultado == "correcto") e.ultimo_exito = r.fin;
      if (!r.respaldo.respaldo.empty()) nuevo = r.respaldo.respaldo;
    }
    struct stat info;
    if (nuevo.empty() || ::lstat(nuevo.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    e.respaldo_escrito = static_cast<std::int64_t>(info.st_mtime);
    try {
      e.respaldos_guardados = respaldos_guardados(nuevo, historial).size();
    } catch (const std::exception&) {
      // The newest one stands; the folder's other entries could not be listed.
      e.respaldos_guardados = 1;
    }
  }
}

// Monitoring must not change how the run ends: a metrics file that cannot be written is said on
// standard error, away from the log.
void publicar_metricas(int status) {
  metricas().status = status;
  metricas().fin = std::chrono::system_clock::now();
  metricas().duracion_segundos =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - metricas().inicio_monotono).count();
  // Recipients were configured but the run ended before its mail step: no report went out.
  if (!estado().destinatarios.empty() && !metricas().correo_enviado) metricas().correo_enviado = false;
  metricas().completa = status == SALIDA_OK;
  metricas().configuracion = estado().ruta_config;
  // A data folder that is no folder (a typo in RUTA_CONEX) gets no metrics file of its own: the
  // configuration's file says the run failed, and the first good run removes it.
  if (estado().ruta_dir_datos && es_carpeta(*estado().ruta_dir_datos)) {
    metricas().datos = *estado().ruta_dir_datos;
    sumar_historial(metricas());
  }
  try {
    const std::string& ruta = service_settings().metrics_file;
    if (!ruta.empty()) escribir_metricas(ruta, metricas());
  } catch (const std::exception& e) {
    const std::string linea = std::string("sanabase: no se escribieron las métricas: ") + e.what() + "\n";
    std::fwrite(linea.data(), 1, linea.size(), stderr);
  }
}

void correr() {
  RunState& st = estado();
  st.desconexion_exitosa = false;
  // Held until the run ends.
  const CorridaPreparada preparada({.nocturna = true});
  checar_interrupcion();
  {
    const ServicioDeLaCorrida servicio;
    optimizar_empresas();
  }
  checar_interrupcion();
  send_log_email();
  // A signal during the pause between mail attempts cuts them short; the run still says it ended so.
  checar_interrupcion();
}

}  // namespace

int optimizar(const std::vector<std::string>& argumentos) {
  reiniciar_estado();
  instalar_manejadores_senales();
  bool corrida = false;
  int status = SALIDA_OK;
  try {
    sin_volcados_de_memoria();
    if (!argumentos.empty() && argumentos[0] == OPCION_REVISAR) {
      return revisar_configuracion({argumentos.begin() + 1, argumentos.end()});
    }
    if (!argumentos.empty() && argumentos[0] == OPCION_ESTADO) {
      return mostrar_estado({argumentos.begin() + 1, argumentos.end()});
    }
    if (!argumentos.empty() && argumentos[0] == OPCION_RESTAURAR) {
      return restaurar_desde_linea({argumentos.begin() + 1, argumentos.end()});
    }
    if (!argumentos.empty() && argumentos[0] == OPCION_VERIFICAR) {
      return verificar_respaldos({argumentos.begin() + 1, argumentos.end()});
    }
    leer_params(argumentos);
    corrida = true;
    metricas_empezar_corrida();
    leer_archivo_config();
    correr();
  } catch (const SalidaPrograma& salida) {
    status = salida.status();
  } catch (const std::exception& e) {
    reportar_fallo(e.what());
    status = SALIDA_FALLO;
  }
  if (corrida) publicar_metricas(status);
  return status;
}

}  // namespace sanabase
