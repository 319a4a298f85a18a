#include "programa/estado_empresas.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>

#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "mantenimiento/archivos_ciclo.h"
#include "mantenimiento/ciclo.h"
#include "mantenimiento/diario.h"
#include "mantenimiento/herramientas.h"
#include "mantenimiento/recuperacion.h"
#include "programa/config.h"
#include "programa/optimizar.h"
#include "util/ajustes_servicio.h"
#include "util/archivos.h"
#include "util/generaciones.h"
#include "util/identidad_proceso.h"
#include "util/texto.h"

namespace sanabase {

namespace {

void imprimir(const std::string& texto) {
  const std::string linea = texto + "\n";
  std::fwrite(linea.data(), 1, linea.size(), stdout);
  std::fflush(stdout);
}

std::string fecha_local(std::int64_t segundos) {
  const std::time_t t = static_cast<std::time_t>(segundos);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

// A file as lstat sees it: a link is not followed.
std::optional<struct stat> archivo(const std::string& ruta) {
  struct stat info;
  if (::lstat(ruta.c_str(), &info) != 0) return std::nullopt;
  return info;
}

const char* texto_etapa(EtapaCiclo etapa) {
  switch (etapa) {
    case EtapaCiclo::desconectando:
      return "poniendo fuera de línea";
    case EtapaCiclo::fuera_de_linea:
      return "fuera de línea";
    case EtapaCiclo::movida:
      return "original apartada, respaldo o restauración";
    case EtapaCiclo::devolviendo:
      return "devolviendo la original";
    case EtapaCiclo::validada:
      return "restauración validada";
    case EtapaCiclo::restaurada:
      return "restaurada, falta poner en línea la original apartada";
  }
  return "desconocida";
}

std::string parte_ultimo(const std::vector<RegistroHistorial>& historial, std::time_t ahora, int horas,
                         bool& al_dia, const RegistroHistorial*& ultimo) {
  const RunState& st = estado();
  ultimo = nullptr;
  for (const RegistroHistorial& r : historial) {
    if (r.empresa == st.empresa && r.config == st.es_config && r.resultado == "correcto") ultimo = &r;
  }
  if (ultimo == nullptr) {
    al_dia = false;
    return "sin mantenimiento correcto registrado";
  }
  const std::int64_t hace = static_cast<std::int64_t>(ahora) - ultimo->fin;
  al_dia = hace <= static_cast<std::int64_t>(horas) * 3600;
  std::string t = "último mantenimiento correcto el " + fecha_local(ultimo->inicio) + ", duró " +
                  duracion_legible(ultimo->fin - ultimo->inicio) + ", terminó hace " + duracion_legible(hace);
  if (!al_dia) t += " (más de " + std::to_string(horas) + " h)";
  if (ultimo->tamano_antes && ultimo->tamano_despues) {
    t += "; base de datos de " + std::to_string(*ultimo->tamano_antes) + " bytes antes y " +
         std::to_string(*ultimo->tamano_despues) + " bytes después";
  }
  return t;
}

std::string parte_respaldo(std::time_t ahora, const RegistroHistorial* ultimo) {
  const RunState& st = estado();
  const auto info = archivo(st.ruta_respaldo_bd_actual);
  if (!info || !S_ISREG(info->st_mode)) return "sin respaldo en " + st.ruta_respaldo_bd_actual;
  std::size_t guardados = 1;
  try {
    guardados += generaciones_de(st.ruta_respaldo_bd_actual).size();
  } catch (const std::runtime_error&) {
    // The folder could be read for the newest backup: the count is left at what is certain.
  }
  std::string t = "respaldo más reciente " + st.ruta_respaldo_bd_actual + ", de hace " +
                  duracion_legible(static_cast<std::int64_t>(ahora) - info->st_mtime) + ", " +
                  std::to_string(info->st_size) + " bytes, " + std::to_string(guardados) +
                  (guardados == 1 ? " respaldo guardado" : " respaldos guardados");
  if (ultimo != nullptr && !ultimo->respaldo.copia.empty() && archivo(ultimo->respaldo.copia)) {
    t += ", copia verificada en " + ultimo->respaldo.copia;
  } else {
    t += ", sin copia verificada";
  }
  return t;
}

std::string parte_pendiente(bool& al_dia) {
  const std::string ruta = ruta_diario();
  try {
    const std::optional<Diario> d = leer_diario(ruta);
    if (!d) return "sin mantenimiento pendiente";
    al_dia = false;
    std::string t = std::string("mantenimiento interrumpido pendiente en la etapa \"") +
                    texto_etapa(d->etapa) + "\" (" + ruta + ")";
    // No run is finishing it: the company's database was left shut down (a session held it at the
    // online step) or may have been. The ERP cannot work with it until it is brought online.
    const bool sin_corrida = d->ejecucion.empty() || !proceso_vivo(d->ejecucion);
    if (sin_corrida && (d->etapa == EtapaCiclo::fuera_de_linea || d->etapa == EtapaCiclo::desconectando)) {
      t += "; CRÍTICO: la base de datos " + estado().ruta_bd_actual +
           " puede estar FUERA DE SERVICIO; póngala en servicio con " +
           orden_en_linea(estado().ruta_bd_actual) +
           " o ejecute sanabase, que la pondrá en línea antes que nada";
    }
    return t;
  } catch (const std::exception& e) {
    al_dia = false;
    return std::string("bitácora de mantenimiento que no se puede usar: ") + e.what();
  }
}

std::string parte_sobrantes() {
  const RunState& st = estado();
  std::string lista;
  std::vector<std::string> rutas;
  try {
    rutas = originales_apartados();
    for (const ArchivoSuelto& a : archivos_sueltos(carpeta_de(st.ruta_bd_actual), st.empresa)) {
      if (!a.es_original) rutas.push_back(a.ruta);
    }
  } catch (const std::exception&) {
    // An unreadable folder shows in the database's own line.
  }
  rutas.push_back(ruta_respaldo_temporal());
  rutas.push_back(ruta_diario_danado());
  for (const std::string& ruta : rutas) {
    const auto info = archivo(ruta);
    if (!info) continue;
    lista += (lista.empty() ? "" : ", ") + ruta;
    if (S_ISREG(info->st_mode)) lista += " (" + std::to_string(info->st_size) + " bytes)";
  }
  return lista.empty() ? "sin archivos sobrantes" : "archivos sobrantes: " + lista;
}

// A company whose file is missing has no database in service, whatever else is pending.
std::string parte_en_servicio(bool& al_dia) {
  const RunState& st = estado();
  if (archivo(st.ruta_bd_actual)) return "";
  al_dia = false;
  return "; " + texto_sin_base_en_servicio();
}

}  // namespace

std::string linea_estado(const std::vector<RegistroHistorial>& historial, std::time_t ahora, int horas,
                         bool& al_dia) {
  const RegistroHistorial* ultimo = nullptr;
  std::string linea = estado().empresa + ": " + parte_ultimo(historial, ahora, horas, al_dia, ultimo);
  linea += "; " + parte_respaldo(ahora, ultimo);
  linea += "; " + parte_pendiente(al_dia);
  linea += "; " + parte_sobrantes();
  linea += parte_en_servicio(al_dia) + ".";
  return linea;
}

int mostrar_estado(const std::vector<std::string>& argumentos) {
  if (argumentos.size() != 1) {
    imprimir("Parametros incorrectos.\nuso: sanabase --status <archivo de configuracion>");
    return SALIDA_USO;
  }
  reiniciar_estado();
  RunState& st = estado();
  st.ruta_config = argumentos[0];
  int horas = 26;
  std::vector<RegistroHistorial> historial;
  try {
    auto claves = leer_claves_config(st.ruta_config);
    for (const char* clave : {"RUTA_CONEX", "TIPO_DB"}) {
      if (!claves.count(clave)) throw std::runtime_error(mensaje_falta_clave(clave));
    }
    st.ruta_dir_datos = claves["RUTA_CONEX"];
    st.empresas_seleccionadas = claves["TIPO_DB"] == "CM" ? "Config" : claves["EMPRESAS_SELECCIONADAS"];
    horas = service_settings().status_max_hours;
    historial = leer_historial(ruta_dir_respaldos(*st.ruta_dir_datos));
  } catch (const std::exception& e) {
    imprimir("No fue posible leer el estado de las empresas: " + std::string(e.what()));
    return SALIDA_FALLO;
  }
  st.es_config = *st.empresas_seleccionadas == "Config";
  const std::time_t ahora = std::time(nullptr);
  bool todas_al_dia = true;
  for (const std::string& seleccionada : partir(*st.empresas_seleccionadas, ',')) {
    st.empresa = recortar(seleccionada, BLANCOS_ASCII);
    if (st.empresa.empty() || st.empresa == "." || st.empresa == ".." ||
        st.empresa.find('/') != std::string::npos) {
      continue;  // the run does not process such a name either
    }
    fijar_rutas();
    bool al_dia = false;
    imprimir(linea_estado(historial, ahora, horas, al_dia));
    todas_al_dia = todas_al_dia && al_dia;
  }
  return todas_al_dia ? SALIDA_OK : SALIDA_FALLO;
}

}  // namespace sanabase
