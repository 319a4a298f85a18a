/*
 * Turns the model of a status check, already gathered by the caller, into the text or the JSON
 * that the caller prints. The text is a summary line with performance data after its "|", then a
 * sentence for each company; the JSON carries that same summary and those sentences next to the
 * raw facts. A company's sentence is joined from the parte_ functions, which choose their wording
 * by which optional fields the gathering step filled. The functions keep no state between calls,
 * so the levels, thresholds and `hora` must be settled in the model beforehand.
 */
#include "programa/informe_estado.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "ciclo/recuperacion.h"
#include "ejecucion/mensajes.h"
#include "firebird/estado_bd.h"
#include "respaldos/verificacion_respaldos.h"
#include "util/texto.h"

namespace sanabase {

namespace {

using nlohmann::json;

// Companies named in the summary line; Nagios and NRPE cut or wrap a longer one.
constexpr std::size_t EMPRESAS_EN_RESUMEN = 3;

// A label of the monitoring plugins' format: quoted, a quote doubled; no '=' or control character.
std::string etiqueta(const std::string& empresa, const char* medida) {
  // With the measure tamano_bd, the name D'Oro=1 gives 'D''Oro_1_tamano_bd'.
  std::string r = "'";
  for (char c : empresa) {
    if (c == '\'') {
      r += "''";
    } else if (c == '=' || static_cast<unsigned char>(c) < 0x20) {
      // The cast matters where char is signed: the bytes of an accented UTF-8 letter would be
      // negative, compare below 0x20 and turn into "_".
      r += '_';
    } else {
      r += c;
    }
  }
  return r + "_" + medida + "'";
}

// Rounding is for display: 172801 seconds over 3600 prints as 48.0, although the threshold test,
// made in whole seconds, already counts it as past 48 h.
std::string decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// Items have the form label=value;warning;critical;minimum, such as
// 'Uno_horas_desde_exito'=5.5;47;48;0. Each starts with a space, so the result can follow the "|"
// directly, and it is empty when there are no companies.
std::string datos_de_rendimiento(const EstadoCorrida& c) {
  std::string t;
  const std::string limite = std::to_string(c.umbrales.critico);
  // A warning threshold of 0 means there is none, as in reunir_ultimo; the field is left blank,
  // since a literal 0 would read as a limit that any age exceeds.
  const std::string aviso = c.umbrales.aviso > 0 ? std::to_string(c.umbrales.aviso) : "";
  for (const EstadoEmpresa& e : c.empresas) {
    // "U" is the plugin format's mark for an undetermined value. It keeps the series present for a
    // company without a recorded success, where a 0 would look like maintenance just finished.
    t += " " + etiqueta(e.empresa, "horas_desde_exito") + "=" +
         (e.horas_desde_exito ? decimal(*e.horas_desde_exito) : "U") + ";" + aviso + ";" + limite + ";0";
    // Without a backup the item is left out, because the age would be a meaningless number rather
    // than a measurement.
    if (e.hay_respaldo)
      t += " " + etiqueta(e.empresa, "edad_respaldo") + "=" + std::to_string(e.edad_respaldo) + "s;;;0";
    if (e.tamano_bd)
      t += " " + etiqueta(e.empresa, "tamano_bd") + "=" + std::to_string(*e.tamano_bd) + "B;;;0";
  }
  return t;
}

// The worst first, in the order they were found.
std::vector<Falla> ordenadas(std::vector<Falla> fallas) {
  // Stability keeps equals in the order found: warning A, critical B, warning C becomes B, A, C.
  // The list is taken by value, so the model's own order is untouched.
  std::stable_sort(fallas.begin(), fallas.end(), [](const Falla& a, const Falla& b) {
    return static_cast<int>(a.nivel) > static_cast<int>(b.nivel);
  });
  return fallas;
}

// Monitoring engines keep a plugin's text as written only without ";" (Nagios turns it into ":")
// and "|", which starts the performance data.
std::string para_monitoreo(std::string texto) {
  // Must run before the performance data is appended, whose ";" and "|" are real separators.
  // Replacing single bytes is sound in UTF-8, where ASCII values do not occur inside a longer
  // character.
  for (char& c : texto) {
    if (c == ';') c = ',';
    if (c == '|') c = '/';
  }
  return texto;
}

std::string fecha_local(std::int64_t segundos) {
  return fecha_legible(static_cast<std::time_t>(segundos));
}

std::string plural(std::int64_t n, const std::string& singular, const std::string& varios) {
  return std::to_string(n) + " " + (n == 1 ? singular : varios);
}

// The company's sentence is these parts in this order; `hora` is when the facts were gathered.
std::string parte_ultimo(const EstadoEmpresa& e, std::time_t hora) {
  std::string t;
  if (!e.ultimo_exito) {
    t = "sin mantenimiento correcto registrado";
  } else {
    // The age counts from the end of the maintenance, the same base the thresholds use, while the
    // date shown is its start.
    const RegistroHistorial& u = *e.ultimo_exito;
    t = "último mantenimiento correcto el " + fecha_local(u.inicio) + ", duró " +
        duracion_legible(u.fin - u.inicio) + ", terminó hace " +
        duracion_legible(static_cast<std::int64_t>(hora) - u.fin);
    if (e.umbral_pasado) t += " (más de " + std::to_string(*e.umbral_pasado) + " h)";
    if (u.tamano_antes && u.tamano_despues) {
      t += "; base de datos de " + std::to_string(*u.tamano_antes) + " bytes antes y " +
           std::to_string(*u.tamano_despues) + " bytes después";
    }
  }
  // A success resets the count, so a positive one means that the latest attempt failed and
  // `ultimo_intento` is that failure. "desde entonces" needs an earlier success to refer to.
  if (e.intentos_fallidos > 0 && e.ultimo_intento) {
    const RegistroHistorial& i = *e.ultimo_intento;
    t += "; " + texto_intentos_fallidos(e.intentos_fallidos) + (e.ultimo_exito ? " desde entonces" : "") +
         ", el último el " + fecha_local(i.inicio) + " (" + i.resultado + ")";
  }
  // Any later attempt clears `no_iniciado`, so when present it comes after the last attempt in the
  // history.
  if (const std::optional<RegistroHistorial>& n = e.no_iniciado) {
    t += "; no se inició el " + fecha_local(n->inicio) + " por MAINTENANCE_DEADLINE";
    if (n->estimado && n->limite) {
      // Rounded up so that the estimate is not shown shorter than it was: 90.2 seconds is given as
      // 91.
      t += " (se estimaba que duraría " +
           duracion_legible(static_cast<std::int64_t>(std::ceil(*n->estimado))) + " y el límite era el " +
           fecha_local(*n->limite) + ")";
    }
  }
  return t;
}

std::string parte_respaldo(const EstadoEmpresa& e) {
  // `copia` is filled when the last success recorded a copy whose path still exists; otherwise it
  // is empty, whether or not a copy folder is configured.
  if (!e.hay_respaldo) return "sin respaldo en " + e.respaldo;
  return "respaldo más reciente " + e.respaldo + ", de hace " + duracion_legible(e.edad_respaldo) + ", " +
         std::to_string(e.tamano_respaldo) + " bytes, " +
         plural(static_cast<std::int64_t>(e.respaldos_guardados), "respaldo guardado",
                "respaldos guardados") +
         (e.copia.empty() ? ", sin copia verificada" : ", copia verificada en " + e.copia);
}

std::string parte_pendiente(const EstadoEmpresa& e) {
  const std::string etapa = "en la etapa \"" + e.etapa_pendiente + "\" (" + e.diario + ")";
  switch (e.pendiente) {
    case Pendiente::ninguno:
      break;
    case Pendiente::en_curso:
      return "mantenimiento en curso " + etapa;
    case Pendiente::interrumpido:
      return "mantenimiento interrumpido pendiente " + etapa;
    // The journal shows that the files had not been moved, not that the database is still shut
    // down, hence "puede estar"; parte_en_servicio says "está" because it has read the header.
    case Pendiente::interrumpido_sin_mover:
      return "mantenimiento interrumpido pendiente " + etapa + "; CRÍTICO: la base de datos " + e.bd +
             " puede estar FUERA DE SERVICIO; póngala en servicio con " + e.orden_en_servicio +
             " o ejecute sanabase, que la pondrá en línea antes que nada; si gfix responde que la base de "
             "datos está cerrada (\"shutdown\"), otra conexión ocupa la única que admite: termine esa "
             "sesión, "
             "o, si no queda ningún proceso de ella, reinicie el servidor Firebird (systemctl restart "
             "firebird3.0) y ejecute sanabase";
    // No stage could be read here, so the reading error replaces the stage text.
    case Pendiente::ilegible:
      return "bitácora de mantenimiento que no se puede usar: " + e.error_diario;
  }
  return "sin mantenimiento pendiente";
}

std::string parte_sobrantes(const EstadoEmpresa& e) {
  std::string lista;
  // The list can be non-empty for a company without faults: the original that a successful cycle
  // set aside is listed too but raises no warning. The size is absent for anything but a regular
  // file.
  for (const Sobrante& s : e.sobrantes) {
    lista += (lista.empty() ? "" : ", ") + s.ruta;
    if (s.tamano) lista += " (" + std::to_string(*s.tamano) + " bytes)";
  }
  return lista.empty() ? "sin archivos sobrantes" : "archivos sobrantes: " + lista;
}

const char* resultado_hallazgo(const Hallazgo& h) {
  switch (h.tipo) {
    case TipoHallazgo::no_coincide:
      return texto_resultado(ResultadoArchivo::no_coincide);
    case TipoHallazgo::ilegible:
      return texto_resultado(ResultadoArchivo::ilegible);
    case TipoHallazgo::cambio:
      break;
  }
  return "cambió";
}

// What was found of the file, after its path.
std::string detalle_hallazgo(const Hallazgo& h) {
  // The type decides which fields hold data: `verificado` for the two results of a proof, the
  // sizes and dates for a change against the record.
  switch (h.tipo) {
    case TipoHallazgo::no_coincide:
      return "no coincide con su SHA-256 registrado (verificación del " + fecha_local(h.verificado) + ")";
    case TipoHallazgo::ilegible:
      return "no se pudo leer en la verificación del " + fecha_local(h.verificado) +
             (h.error_lectura.empty() ? "" : ": " + h.error_lectura);
    case TipoHallazgo::cambio:
      break;
  }
  return "cambió desde que se escribió: tiene " + std::to_string(h.tamano) + " bytes y fecha " +
         fecha_local(h.fecha) + ", se escribió con " +
         (h.tamano_escrito ? std::to_string(*h.tamano_escrito) : std::string("?")) + " bytes el " +
         fecha_local(h.escrito);
}

std::string parte_hallazgos(const EstadoEmpresa& e) {
  std::string t;
  // The separator goes in front because linea_empresa appends this text directly, so no findings
  // leave no stray "; ".
  for (const Hallazgo& h : e.hallazgos)
    t += std::string("; ") + (h.es_copia ? "la copia " : "el respaldo ") + h.ruta + " " + detalle_hallazgo(h);
  return t;
}

std::string parte_en_servicio(const EstadoEmpresa& e) {
  // A missing file and a shutdown mode exclude each other, as the header is read when the file
  // exists. A file missing during a live run was set aside by that cycle and is not reported.
  if (e.modo_apagado) {
    return "; CRÍTICO: la base de datos " + e.bd + " está FUERA DE SERVICIO (cierre " +
           texto_modo_apagado(*e.modo_apagado) + ", según su cabecera); póngala en servicio con " +
           e.orden_en_servicio;
  }
  if (e.falta_bd && !e.en_curso()) return "; " + texto_sin_base_en_servicio(e.empresa, e.bd, false);
  return "";
}

// The sentence for an administrator, made only here, for the text and the JSON alike.
std::string linea_empresa(const EstadoEmpresa& e, std::time_t hora) {
  // Refused and unregistered companies carry none of the other facts. Going on would claim there
  // is no backup, with an empty path, for something that was not looked at.
  if (e.rechazo) return e.empresa + ": " + sin_prefijo_error(*e.rechazo);
  if (!e.registrada) {
    return e.empresa + ": la corrida del " + fecha_local(e.omitida) +
           " la omitió porque ya no existe en la Administración del Sistema; quítela de "
           "EMPRESAS_SELECCIONADAS o regístrela en el sistema.";
  }
  return e.empresa + ": " + parte_ultimo(e, hora) + "; " + parte_respaldo(e) + "; " + parte_pendiente(e) +
         "; " + parte_sobrantes(e) + parte_hallazgos(e) + parte_en_servicio(e) + ".";
}

json registro(const std::optional<RegistroHistorial>& r) {
  if (!r) return nullptr;
  return {{"inicio", r->inicio}, {"fin", r->fin}, {"resultado", r->resultado}};
}

}  // namespace

std::string texto_intentos_fallidos(int n) {
  // Also used by reunir_ultimo as the fault's text, so the summary and the company's sentence word
  // the count alike.
  return plural(n, "intento fallido", "intentos fallidos");
}

std::string resumen_estado(const EstadoCorrida& c) {
  const Nivel nivel = c.nivel();
  std::string t = std::string("SANABASE ") + texto_nivel(nivel) + " - ";
  // An unknown state has no measurements to offer, so the line ends with the error and carries no
  // performance data.
  if (nivel == Nivel::desconocido) return para_monitoreo(t + c.error);
  if (nivel == Nivel::ok) {
    t += std::to_string(c.empresas.size()) +
         (c.empresas.size() == 1 ? " empresa con mantenimiento correcto"
                                 : " empresas con mantenimiento correcto") +
         " en las últimas " + std::to_string(c.umbrales.critico) + " h";
  } else {
    // The worst first, in selection order among equals; the rest are named on their own lines.
    std::vector<const EstadoEmpresa*> con_fallas;
    // The pointers refer to elements of `c`, which outlives this function and is not modified
    // here.
    for (const EstadoEmpresa& e : c.empresas) {
      if (!e.fallas.empty()) con_fallas.push_back(&e);
    }
    std::stable_sort(con_fallas.begin(), con_fallas.end(),
                     [](const EstadoEmpresa* a, const EstadoEmpresa* b) {
                       return static_cast<int>(a->nivel()) > static_cast<int>(b->nivel());
                     });
    std::string lista;
    // With five failing companies, three are named with all their reasons and the line ends in " y
    // 2 más".
    for (std::size_t i = 0; i < con_fallas.size() && i < EMPRESAS_EN_RESUMEN; ++i) {
      std::string motivos;
      for (const Falla& f : ordenadas(con_fallas[i]->fallas))
        motivos += (motivos.empty() ? "" : ", ") + f.texto;
      lista += (lista.empty() ? "" : " / ") + con_fallas[i]->empresa + ": " + motivos;
    }
    if (con_fallas.size() > EMPRESAS_EN_RESUMEN)
      lista += " y " + std::to_string(con_fallas.size() - EMPRESAS_EN_RESUMEN) + " más";
    t += lista;
  }
  // The measurements cover the companies without faults too, so their series do not break when
  // another one fails.
  return para_monitoreo(t) + " |" + datos_de_rendimiento(c);
}

std::string texto_estado(const EstadoCorrida& c) {
  std::string t = resumen_estado(c);
  // A "|" in a long output line would start performance data there.
  for (const EstadoEmpresa& e : c.empresas) {
    std::string linea = linea_empresa(e, c.hora);
    // The summary keeps its own "|" because the replacement touches company lines alone. Their ";"
    // stays, as it separates the parts of the sentence.
    std::replace(linea.begin(), linea.end(), '|', '/');
    t += "\n" + linea;
  }
  return t;
}

std::string json_estado(const EstadoCorrida& c) {
  const Nivel nivel = c.nivel();
  // `codigo` is the number that terminar returns as the exit status.
  json j = {{"estado", texto_nivel(nivel)},       {"codigo", static_cast<int>(nivel)},
            {"resumen", resumen_estado(c)},       {"hora", static_cast<std::int64_t>(c.hora)},
            {"horas_limite", c.umbrales.critico}, {"horas_advertencia", c.umbrales.aviso}};
  if (!c.error.empty()) j["error"] = c.error;
  json empresas = json::array();
  for (const EstadoEmpresa& e : c.empresas) {
    json fallas = json::array();
    for (const Falla& f : ordenadas(e.fallas))
      fallas.push_back({{"estado", texto_nivel(f.nivel)}, {"texto", f.texto}});
    json hallazgos = json::array();
    for (const Hallazgo& h : e.hallazgos) {
      hallazgos.push_back({{"ruta", h.ruta},
                           {"copia", h.es_copia},
                           {"resultado", resultado_hallazgo(h)},
                           {"detalle", detalle_hallazgo(h)}});
    }
    json sobrantes = json::array();
    for (const Sobrante& s : e.sobrantes) sobrantes.push_back(s.ruta);
    // Stays null without a backup, so a reader finds the key present and does not take zeros for
    // data.
    json respaldo = nullptr;
    if (e.hay_respaldo) {
      respaldo = {{"ruta", e.respaldo},
                  {"edad_segundos", e.edad_respaldo},
                  {"tamano_bytes", e.tamano_respaldo},
                  {"guardados", e.respaldos_guardados}};
    }
    // `mantenimiento_pendiente` is null while a live run owns the journal, which `en_curso` tells
    // instead. A journal that cannot be read still appears, with the stage "ilegible".
    json p = {{"empresa", e.empresa},
              {"estado", texto_nivel(e.nivel())},
              {"registrada", e.registrada},
              {"fallas", fallas},
              {"ultimo_exito", registro(e.ultimo_exito)},
              {"horas_desde_exito", e.horas_desde_exito ? json(*e.horas_desde_exito) : json(nullptr)},
              {"ultimo_intento", registro(e.ultimo_intento)},
              {"intentos_fallidos", e.intentos_fallidos},
              {"respaldo", respaldo},
              {"copia_configurada", e.copia_configurada},
              {"copia", e.copia.empty() ? json(nullptr) : json(e.copia)},
              {"tamano_bd_bytes", e.tamano_bd ? json(*e.tamano_bd) : json(nullptr)},
              {"en_servicio", e.en_servicio()},
              {"en_curso", e.en_curso()},
              {"mantenimiento_pendiente", e.etapa_pendiente.empty() || e.en_curso()
                                              ? json(nullptr)
                                              : json({{"etapa", e.etapa_pendiente}, {"bitacora", e.diario}})},
              {"sobrantes", sobrantes},
              {"hallazgos", hallazgos},
              {"linea", linea_empresa(e, c.hora)}};
    empresas.push_back(std::move(p));
  }
  j["empresas"] = std::move(empresas);
  // Paths may hold bytes that are not valid UTF-8. The library's default strict handling would
  // throw on them and lose the whole report; this puts a replacement character in their place.
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace sanabase
