#include "programa/informe_estado.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace sanabase {

namespace {

using nlohmann::json;

// Companies named in the summary line; Nagios and NRPE cut or wrap a longer one.
constexpr std::size_t EMPRESAS_EN_RESUMEN = 3;

// A label of the monitoring plugins' format: quoted, a quote doubled; no '=' or control character.
std::string etiqueta(const std::string& empresa, const char* medida) {
  std::string r = "'";
  for (char c : empresa) {
    if (c == '\'') {
      r += "''";
    } else if (c == '=' || static_cast<unsigned char>(c) < 0x20) {
      r += '_';
    } else {
      r += c;
    }
  }
  return r + "_" + medida + "'";
}

std::string decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string datos_de_rendimiento(const EstadoCorrida& c) {
  std::string t;
  const std::string limite = std::to_string(c.umbrales.critico);
  const std::string aviso = c.umbrales.aviso > 0 ? std::to_string(c.umbrales.aviso) : "";
  for (const EstadoEmpresa& e : c.empresas) {
    t += " " + etiqueta(e.empresa, "horas_desde_exito") + "=" +
         (e.horas_desde_exito ? decimal(*e.horas_desde_exito) : "U") + ";" + aviso + ";" + limite + ";0";
    if (e.hay_respaldo)
      t += " " + etiqueta(e.empresa, "edad_respaldo") + "=" + std::to_string(e.edad_respaldo) + "s;;;0";
    if (e.tamano_bd)
      t += " " + etiqueta(e.empresa, "tamano_bd") + "=" + std::to_string(*e.tamano_bd) + "B;;;0";
  }
  return t;
}

// The worst first, in the order they were found.
std::vector<Falla> ordenadas(std::vector<Falla> fallas) {
  std::stable_sort(fallas.begin(), fallas.end(), [](const Falla& a, const Falla& b) {
    return static_cast<int>(a.nivel) > static_cast<int>(b.nivel);
  });
  return fallas;
}

// Monitoring engines keep a plugin's text as written only without ";" (Nagios turns it into ":")
// and "|", which starts the performance data.
std::string para_monitoreo(std::string texto) {
  for (char& c : texto) {
    if (c == ';') c = ',';
    if (c == '|') c = '/';
  }
  return texto;
}

json registro(const std::optional<RegistroHistorial>& r) {
  if (!r) return nullptr;
  return {{"inicio", r->inicio}, {"fin", r->fin}, {"resultado", r->resultado}};
}

}  // namespace

std::string resumen_estado(const EstadoCorrida& c) {
  const Nivel nivel = c.nivel();
  std::string t = std::string("SANABASE ") + texto_nivel(nivel) + " - ";
  if (nivel == Nivel::desconocido) return para_monitoreo(t + c.error);
  if (nivel == Nivel::ok) {
    t += std::to_string(c.empresas.size()) +
         (c.empresas.size() == 1 ? " empresa con mantenimiento correcto"
                                 : " empresas con mantenimiento correcto") +
         " en las últimas " + std::to_string(c.umbrales.critico) + " h";
  } else {
    // The worst first, in selection order among equals; the rest are named on their own lines.
    std::vector<const EstadoEmpresa*> con_fallas;
    for (const EstadoEmpresa& e : c.empresas) {
      if (!e.fallas.empty()) con_fallas.push_back(&e);
    }
    std::stable_sort(con_fallas.begin(), con_fallas.end(),
                     [](const EstadoEmpresa* a, const EstadoEmpresa* b) {
                       return static_cast<int>(a->nivel()) > static_cast<int>(b->nivel());
                     });
    std::string lista;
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
  return para_monitoreo(t) + " |" + datos_de_rendimiento(c);
}

std::string texto_estado(const EstadoCorrida& c) {
  std::string t = resumen_estado(c);
  // A "|" in a long output line would start performance data there.
  for (const EstadoEmpresa& e : c.empresas) {
    std::string linea = e.linea;
    std::replace(linea.begin(), linea.end(), '|', '/');
    t += "\n" + linea;
  }
  return t;
}

std::string json_estado(const EstadoCorrida& c) {
  const Nivel nivel = c.nivel();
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
      hallazgos.push_back(
          {{"ruta", h.ruta}, {"copia", h.es_copia}, {"resultado", h.resultado}, {"detalle", h.detalle}});
    }
    json respaldo = nullptr;
    if (e.hay_respaldo) {
      respaldo = {{"ruta", e.respaldo},
                  {"edad_segundos", e.edad_respaldo},
                  {"tamano_bytes", e.tamano_respaldo},
                  {"guardados", e.respaldos_guardados}};
    }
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
              {"en_servicio", e.en_servicio},
              {"en_curso", e.en_curso},
              {"mantenimiento_pendiente", e.etapa_pendiente.empty() || e.en_curso
                                              ? json(nullptr)
                                              : json({{"etapa", e.etapa_pendiente}, {"bitacora", e.diario}})},
              {"sobrantes", e.sobrantes},
              {"hallazgos", hallazgos},
              {"linea", e.linea}};
    empresas.push_back(std::move(p));
  }
  j["empresas"] = std::move(empresas);
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace sanabase
