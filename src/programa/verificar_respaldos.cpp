#include "programa/verificar_respaldos.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "ejecucion/estado.h"
#include "ejecucion/metricas.h"
#include "empresa/rutas_actuales.h"
#include "empresa/rutas_empresa.h"
#include "programa/codigos_salida.h"
#include "programa/config.h"
#include "programa/linea_de_ordenes.h"
#include "respaldos/comprobacion_respaldos.h"
#include "respaldos/historial.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/senales.h"
#include "util/texto.h"

namespace sanabase {

namespace {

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

// What --verify found of one company: each kept file proven, or none kept. The facts come first;
// the lines, the counts, the metrics and the verification file are all made from them.
struct ComprobacionEmpresa {
  std::string empresa;
  std::string respaldo;  // the newest backup's path, which names a company without any
  // It has none by design: the run skips it because the ERP no longer registers it.
  bool omitida = false;
  std::vector<ArchivoComprobado> archivos;
};

// Each company's counts, as the metrics carry them.
MetricasVerificacion::Empresa cuentas_de(const ComprobacionEmpresa& c) {
  MetricasVerificacion::Empresa m;
  m.empresa = c.empresa;
  m.sin_respaldo = c.archivos.empty() && !c.omitida;
  for (const ArchivoComprobado& a : c.archivos) ++cuenta_de(m, a.archivo.resultado);
  return m;
}

// Every company's counts together, for the summary and the exit status.
struct Totales {
  MetricasVerificacion::Empresa archivos;
  std::size_t revisados = 0;
  std::size_t sin_respaldo = 0;
};

Totales totales_de(const std::vector<MetricasVerificacion::Empresa>& empresas) {
  Totales t;
  for (const MetricasVerificacion::Empresa& m : empresas) {
    t.archivos.coinciden += m.coinciden;
    t.archivos.no_coinciden += m.no_coinciden;
    t.archivos.ilegibles += m.ilegibles;
    t.archivos.sin_registro += m.sin_registro;
    t.archivos.faltan += m.faltan;
    t.revisados += m.coinciden + m.no_coinciden + m.ilegibles + m.sin_registro + m.faltan;
    if (m.sin_respaldo) ++t.sin_respaldo;
  }
  return t;
}

int status_de(const Totales& t) {
  if (t.archivos.no_coinciden + t.archivos.ilegibles > 0) return SALIDA_CRITICA;
  if (t.archivos.sin_registro + t.archivos.faltan + t.sin_respaldo > 0) return SALIDA_AVISO;
  return SALIDA_OK;
}

// One line per file, a company at a time, in selection order.
std::vector<std::string> lineas_de(const std::vector<ComprobacionEmpresa>& empresas) {
  std::vector<std::string> lineas;
  for (const ComprobacionEmpresa& c : empresas) {
    if (c.archivos.empty()) {
      lineas.push_back(
          c.respaldo + ": no hay ningún respaldo guardado de " + c.empresa +
          (c.omitida ? ", que la corrida omite porque ya no existe en la Administración del Sistema" : ""));
    }
    for (const ArchivoComprobado& a : c.archivos) lineas.push_back(linea_de(a));
  }
  return lineas;
}

// "N archivos: coinciden N, … | 'coinciden'=N;;;0 …": each count once in words for people, then as
// performance data.
std::string resumen_de(const Totales& t) {
  struct Dato {
    const char* texto;
    const char* etiqueta;
    std::size_t n;
  };
  const Dato datos[] = {{"coinciden", "coinciden", t.archivos.coinciden},
                        {"no coinciden", "no_coinciden", t.archivos.no_coinciden},
                        {"ilegibles", "ilegibles", t.archivos.ilegibles},
                        {"sin SHA-256 registrado", "sin_registro", t.archivos.sin_registro},
                        {"copias faltantes", "copias_faltantes", t.archivos.faltan},
                        {"empresas sin respaldo", "empresas_sin_respaldo", t.sin_respaldo}};
  std::string resumen = std::to_string(t.revisados) + " archivos:";
  std::string rendimiento;
  for (const Dato& d : datos) {
    resumen += std::string(&d == datos ? " " : ", ") + d.texto + " " + std::to_string(d.n);
    rendimiento += std::string(" '") + d.etiqueta + "'=" + std::to_string(d.n) + ";;;0";
  }
  return resumen + " |" + rendimiento;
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
    imprimir_verificacion("UNKNOWN", texto_no_fue_posible("leer la configuración", e.what()), {});
    return SALIDA_DESCONOCIDA;
  }
  std::vector<ComprobacionEmpresa> empresas;
  try {
    const std::vector<RegistroHistorial> historial = leer_historial(ruta_dir_respaldos(*st.ruta_dir_datos));
    for (const std::string& empresa : empresas_de_seleccion(*st.empresas_seleccionadas)) {
      st.empresa = empresa;
      const RutasEmpresa rutas = rutas_en_copias(carpeta_copias);
      ComprobacionEmpresa c;
      c.empresa = empresa;
      c.respaldo = rutas.respaldo;
      c.archivos =
          comprobar_respaldos(rutas.respaldo, rutas.copia, rutas.carpeta_respaldos, rutas.copia_heredada);
      c.omitida = c.archivos.empty() && !st.es_config && omitida_por_no_registrada(historial, empresa);
      empresas.push_back(std::move(c));
    }
  } catch (const Interrupcion& e) {
    imprimir_verificacion("UNKNOWN",
                          "La verificación se interrumpió por la señal " + std::to_string(e.senal()) +
                              ", no se anotó su resultado.",
                          lineas_de(empresas));
    return SALIDA_DESCONOCIDA;
  } catch (const std::exception& e) {
    imprimir_verificacion("UNKNOWN", texto_no_fue_posible("verificar los respaldos", e.what()),
                          lineas_de(empresas));
    return SALIDA_DESCONOCIDA;
  }
  MetricasVerificacion medida;
  medida.datos = *st.ruta_dir_datos;
  for (const ComprobacionEmpresa& c : empresas) medida.empresas.push_back(cuentas_de(c));
  const Totales totales = totales_de(medida.empresas);
  int status = status_de(totales);
  // Without a backup folder there is nothing to prove and nowhere to write what was found.
  const std::string respaldos = ruta_dir_respaldos(*st.ruta_dir_datos);
  if (es_carpeta(respaldos)) {
    Verificacion v;
    for (const ComprobacionEmpresa& c : empresas) {
      for (const ArchivoComprobado& a : c.archivos) v.archivos.push_back(a.archivo);
    }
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
  imprimir_verificacion(NOMBRES[status], resumen_de(totales), lineas_de(empresas));
  return status;
}

}  // namespace sanabase
