#include "programa/informe_estado.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace sanabase {

namespace {

using nlohmann::json;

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
  const std::string limite = std::to_string(c.horas_limite);
  for (const EstadoEmpresa& e : c.empresas) {
    t += " " + etiqueta(e.empresa, "horas_desde_exito") + "=" +
         (e.horas_desde_exito ? decimal(*e.horas_desde_exito) : "U") + ";" + limite + ";" + limite + ";0";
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

json registro(const std::optional<RegistroHistorial>& r) {
  if (!r) return nullptr;
  return {{"inicio", r->inicio}, {"fin", r->fin}, {"resultado", r->resultado}};
}

}  // namespace

std::string resumen_estado(const EstadoCorrida& c) {
  const Nivel nivel = c.nivel();
  std::string t = std::string("SANABASE ") + texto_nivel(nivel) + " - ";
  if (nivel == Nivel::desconocido) return t + c.error;
  if (nivel == Nivel::ok) {
    t += std::to_string(c.empresas.size()) +
         (c.empresas.size() == 1 ? " empresa con mantenimiento correcto"
                                 : " empresas con mantenimiento correcto") +
         " en las últimas " + std::to_string(c.horas_limite) + " h";
  } else {
    std::string lista;
    for (const EstadoEmpresa& e : c.empresas) {
      if (e.fallas.empty()) continue;
      std::string motivos;
      for (const Falla& f : ordenadas(e.fallas)) motivos += (motivos.empty() ? "" : ", ") + f.texto;
      lista += (lista.empty() ? "" : "; ") + e.empresa + ": " + motivos;
    }
    t += lista;
  }
  return t + " |" + datos_de_rendimiento(c);
}

std::string texto_estado(const EstadoCorrida& c) {
  std::string t = resumen_estado(c);
  for (const EstadoEmpresa& e : c.empresas) t += "\n" + e.linea;
  return t;
}

std::string json_estado(const EstadoCorrida& c) {
  const Nivel nivel = c.nivel();
  json j = {{"estado", texto_nivel(nivel)},
            {"codigo", static_cast<int>(nivel)},
            {"resumen", resumen_estado(c)},
            {"hora", static_cast<std::int64_t>(c.hora)},
            {"horas_limite", c.horas_limite}};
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
