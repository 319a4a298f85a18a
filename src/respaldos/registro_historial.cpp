/*
 * Turns a history record into one line of JSON and back. The writer leaves out the optional fields
 * that hold nothing and the reader leaves an absent one at its default, so older lines without a
 * key still load. Both work on text alone and touch no file; they agree only through the key
 * names, which must change in the two together.
 */
#include "respaldos/registro_historial.h"

#include <nlohmann/json.hpp>

namespace sanabase {

using nlohmann::json;

// A line break inside a name is escaped by the dump, so the closing one is the line's only one and
// a record never spans two.
std::string linea_historial(const RegistroHistorial& r) {
  json j;
  j["empresa"] = r.empresa;
  j["config"] = r.config;
  j["inicio"] = r.inicio;
  j["fin"] = r.fin;
  j["resultado"] = r.resultado;
  json pasos = json::object();
  // The object holds one value per key, sorted by name: steps b, a are read back as a, b, and a
  // repeated step keeps its last time.
  for (const auto& [paso, s] : r.pasos) pasos[paso] = s;
  j["pasos"] = pasos;
  if (r.duracion) j["duracion"] = *r.duracion;
  if (r.tamano_antes) j["tamano_antes"] = *r.tamano_antes;
  if (r.tamano_despues) j["tamano_despues"] = *r.tamano_despues;
  if (r.tamano_respaldo) j["tamano_respaldo"] = *r.tamano_respaldo;
  if (!r.respaldo.respaldo.empty()) j["respaldo"] = r.respaldo.respaldo;
  if (!r.respaldo.sha256.empty()) j["sha256"] = r.respaldo.sha256;
  if (!r.respaldo.copia.empty()) j["copia"] = r.respaldo.copia;
  if (r.respaldo.escrito != 0) j["escrito"] = r.respaldo.escrito;
  if (r.estimado) j["estimado"] = *r.estimado;
  if (r.limite) j["limite"] = *r.limite;
  // Names that are not UTF-8 are kept readable rather than failing the record.
  return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<RegistroHistorial> analizar_linea_historial(const std::string& linea) {
  // With exceptions off, a cut-short line parses to a discarded value, which is no object and so
  // fails the next check.
  const json j = json::parse(linea, nullptr, false);
  if (!j.is_object() || !j.contains("empresa") || !j["empresa"].is_string() || !j.contains("fin") ||
      !j["fin"].is_number_integer() || !j.contains("inicio") || !j["inicio"].is_number_integer() ||
      !j.contains("resultado") || !j["resultado"].is_string()) {
    return std::nullopt;
  }
  RegistroHistorial r;
  r.empresa = j["empresa"];
  r.config = j.value("config", false);
  r.inicio = j["inicio"];
  r.fin = j["fin"];
  r.resultado = j["resultado"];
  if (j.contains("pasos") && j["pasos"].is_object()) {
    for (const auto& [paso, s] : j["pasos"].items()) {
      if (s.is_number()) r.pasos.emplace_back(paso, s.get<double>());
    }
  }
  for (const auto& [clave, campo] : {std::pair{"tamano_antes", &RegistroHistorial::tamano_antes},
                                     std::pair{"tamano_despues", &RegistroHistorial::tamano_despues},
                                     std::pair{"tamano_respaldo", &RegistroHistorial::tamano_respaldo}}) {
    // A size of 4096 is taken; -1 or 4096.5 leaves the field empty and the record still counts.
    if (j.contains(clave) && j[clave].is_number_unsigned()) r.*campo = j[clave].get<std::uintmax_t>();
  }
  for (const auto& [clave, campo] :
       {std::pair{"respaldo", &RespaldoVerificado::respaldo},
        std::pair{"sha256", &RespaldoVerificado::sha256}, std::pair{"copia", &RespaldoVerificado::copia}}) {
    if (j.contains(clave) && j[clave].is_string()) r.respaldo.*campo = j[clave].get<std::string>();
  }
  if (j.contains("escrito") && j["escrito"].is_number_integer()) r.respaldo.escrito = j["escrito"];
  if (j.contains("duracion") && j["duracion"].is_number()) r.duracion = j["duracion"].get<double>();
  if (j.contains("estimado") && j["estimado"].is_number()) r.estimado = j["estimado"].get<double>();
  if (j.contains("limite") && j["limite"].is_number_integer()) r.limite = j["limite"].get<std::int64_t>();
  return r;
}

}  // namespace sanabase
