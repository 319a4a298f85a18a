#include "programa/verificar_respaldos.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "ejecucion/estado.h"
#include "ejecucion/metricas.h"
#include "empresa/rutas_actuales.h"
#include "empresa/rutas_empresa.h"
#include "programa/config.h"
#include "programa/optimizar.h"
#include "respaldos/comprobacion_respaldos.h"
#include "respaldos/historial.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/senales.h"
#include "util/texto.h"

namespace sanabase {

namespace {

constexpr int SALIDA_AVISO = 1;
constexpr int SALIDA_CRITICA = 2;
constexpr int SALIDA_DESCONOCIDA = 3;

std::string linea_de(const ArchivoComprobado& c) {
  const ArchivoVerificado& a = c.archivo;
  const std::string escrito = " (escrito el " + fecha_legible(static_cast<std::time_t>(c.escrito)) + ")";
  switch (a.resultado) {
    case ResultadoArchivo::coincide:
      return a.ruta + ": coincide con el SHA-256 registrado" + escrito;
    case ResultadoArchivo::no_coincide:
      return a.ruta + ": NO COINCIDE con el SHA-256 registrado" + escrito + ": se leyó " + a.sha256_leido +
             " en lugar de " + a.sha256_registrado;
    case ResultadoArchivo::sin_registro:
      return a.ruta + ": sin SHA-256 registrado en el historial";
    case ResultadoArchivo::ilegible:
      return a.ruta + ": no fue posible leerlo" + escrito + ": " + a.detalle;
    case ResultadoArchivo::falta:
      return a.ruta + ": falta la copia del respaldo " + c.respaldo + " que registra el historial" + escrito;
  }
  return a.ruta;
}

// The plugins' first line: "SANABASE VERIFY OK - …", then each file's line.
void imprimir_verificacion(const char* nivel, const std::string& resumen,
                           const std::vector<std::string>& lineas) {
  std::string texto = std::string("SANABASE VERIFY ") + nivel + " - " + resumen;
  for (const std::string& linea : lineas) texto += "\n" + linea;
  imprimir(texto);
}

// The copy folder's names for the current company; empty without a copy folder.
RutasEmpresa rutas_en_copias(const std::string& carpeta_copias) {
  const RunState& st = estado();
  return rutas_empresa(*st.ruta_dir_datos, st.empresa, st.es_config, "", carpeta_copias);
}

// The count of `r`'s files in `m`.
std::size_t& cuenta_de(MetricasVerificacion::Empresa& m, ResultadoArchivo r) {
  switch (r) {
    case ResultadoArchivo::coincide:
      return m.coinciden;
    case ResultadoArchivo::no_coincide:
      return m.no_coinciden;
    case ResultadoArchivo::sin_registro:
      return m.sin_registro;
    case ResultadoArchivo::ilegible:
      return m.ilegibles;
    case ResultadoArchivo::falta:
      break;
  }
  return m.faltan;
}

// A damaged backup must reach monitoring, not only the terminal; a metrics file that cannot be
// written is said on standard error and changes nothing else, as for the run.
void publicar_verificacion(const MetricasVerificacion& m) {
  const std::string& ajuste = service_settings().metrics_file;
  if (ajuste.empty()) return;
  try {
    escribir_metricas_verificacion(ajuste, m);
  } catch (const std::exception& e) {
    imprimir("sanabase: no se escribieron las métricas: " + std::string(e.what()), stderr);
  }
}

}  // namespace

int verificar_respaldos(const std::vector<std::string>& argumentos) {
  if (argumentos.size() != 1) {
    imprimir("Parametros incorrectos.\nuso: sanabase --verify <archivo de configuracion>");
    return SALIDA_USO;
  }
  reiniciar_estado();
  RunState& st = estado();
  std::string carpeta_copias;
  try {
    leer_config_de_consulta(argumentos[0]);
    carpeta_copias = service_settings().backup_copy_dir;
  } catch (const std::exception& e) {
    imprimir_verificacion("UNKNOWN", "No fue posible leer la configuración: " + std::string(e.what()), {});
    return SALIDA_DESCONOCIDA;
  }
  // Held until the summary, which a monitoring engine reads on the first line.
  std::vector<std::string> lineas;
  Verificacion v;
  // Every company's counts together, for the summary.
  MetricasVerificacion::Empresa total;
  std::size_t sin_respaldo = 0;
  MetricasVerificacion medida;
  medida.datos = *st.ruta_dir_datos;
  try {
    const std::vector<RegistroHistorial> historial = leer_historial(ruta_dir_respaldos(*st.ruta_dir_datos));
    for (const std::string& empresa : empresas_de_seleccion(*st.empresas_seleccionadas)) {
      st.empresa = empresa;
      const RutasEmpresa rutas = rutas_en_copias(carpeta_copias);
      const std::vector<ArchivoComprobado> archivos =
          comprobar_respaldos(rutas.respaldo, rutas.copia, rutas.carpeta_respaldos, rutas.copia_heredada);
      MetricasVerificacion::Empresa& m = medida.empresas.emplace_back();
      m.empresa = empresa;
      if (archivos.empty()) {
        // A company the ERP no longer registers has none by design: the run skips it every night.
        const bool omitida = !st.es_config && omitida_por_no_registrada(historial, empresa);
        lineas.push_back(
            rutas.respaldo + ": no hay ningún respaldo guardado de " + empresa +
            (omitida ? ", que la corrida omite porque ya no existe en la Administración del Sistema" : ""));
        if (!omitida) {
          ++sin_respaldo;
          m.sin_respaldo = true;
        }
      }
      for (const ArchivoComprobado& c : archivos) {
        lineas.push_back(linea_de(c));
        v.archivos.push_back(c.archivo);
        ++cuenta_de(m, c.archivo.resultado);
        ++cuenta_de(total, c.archivo.resultado);
      }
    }
  } catch (const Interrupcion& e) {
    imprimir_verificacion("UNKNOWN",
                          "La verificación se interrumpió por la señal " + std::to_string(e.senal()) +
                              ", no se anotó su resultado.",
                          lineas);
    return SALIDA_DESCONOCIDA;
  } catch (const std::exception& e) {
    imprimir_verificacion("UNKNOWN", "No fue posible verificar los respaldos: " + std::string(e.what()),
                          lineas);
    return SALIDA_DESCONOCIDA;
  }
  int status = SALIDA_OK;
  if (total.sin_registro + total.faltan + sin_respaldo > 0) status = SALIDA_AVISO;
  if (total.no_coinciden + total.ilegibles > 0) status = SALIDA_CRITICA;
  // Without a backup folder there is nothing to prove and nowhere to write what was found.
  const std::string respaldos = ruta_dir_respaldos(*st.ruta_dir_datos);
  if (es_carpeta(respaldos)) {
    v.hora = static_cast<std::int64_t>(std::time(nullptr));
    try {
      anotar_verificacion(respaldos, v);
    } catch (const std::exception& e) {
      imprimir("sanabase: no se anotó la verificación: " + std::string(e.what()), stderr);
      if (status == SALIDA_OK) status = SALIDA_AVISO;
    }
  }
  medida.hora = static_cast<std::int64_t>(std::time(nullptr));
  medida.status = status;
  publicar_verificacion(medida);
  static const char* const NOMBRES[] = {"OK", "WARNING", "CRITICAL"};
  // Each count once: in words for people, then as performance data.
  struct Dato {
    const char* texto;
    const char* etiqueta;
    std::size_t n;
  };
  const Dato datos[] = {{"coinciden", "coinciden", total.coinciden},
                        {"no coinciden", "no_coinciden", total.no_coinciden},
                        {"ilegibles", "ilegibles", total.ilegibles},
                        {"sin SHA-256 registrado", "sin_registro", total.sin_registro},
                        {"copias faltantes", "copias_faltantes", total.faltan},
                        {"empresas sin respaldo", "empresas_sin_respaldo", sin_respaldo}};
  std::string resumen = std::to_string(v.archivos.size()) + " archivos:";
  std::string rendimiento;
  for (const Dato& d : datos) {
    resumen += std::string(&d == datos ? " " : ", ") + d.texto + " " + std::to_string(d.n);
    rendimiento += std::string(" '") + d.etiqueta + "'=" + std::to_string(d.n) + ";;;0";
  }
  imprimir_verificacion(NOMBRES[status], resumen + " |" + rendimiento, lineas);
  return status;
}

}  // namespace sanabase
