/*
 * Stores the result of a backup proof as a JSON file in the backup folder and reads it back.
 * Writing turns each result into a fixed text and reading maps that text back through the same
 * table, so the two directions cannot drift apart. Reading tells a file that does not exist, which
 * gives no value, from one that cannot be opened or has the wrong shape, which throws with its
 * path.
 */
#include "respaldos/verificacion_respaldos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "empresa/rutas_empresa.h"
#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/permisos.h"

namespace sanabase {

namespace {

using nlohmann::json;

constexpr const char* DESCRIPCION = "la verificación de los respaldos";

// These texts are the stored format: changing one makes files already written with it read as
// damaged.
constexpr std::pair<ResultadoArchivo, const char*> TEXTOS[] = {
    {ResultadoArchivo::coincide, "coincide"},
    {ResultadoArchivo::no_coincide, "no coincide"},
    {ResultadoArchivo::sin_registro, "sin registro"},
    {ResultadoArchivo::ilegible, "ilegible"},
    {ResultadoArchivo::falta, "falta"},
};

std::optional<ResultadoArchivo> resultado_de(const std::string& texto) {
  for (const auto& [r, t] : TEXTOS) {
    if (texto == t) return r;
  }
  return std::nullopt;
}

}  // namespace

const char* texto_resultado(ResultadoArchivo r) {
  for (const auto& [valor, t] : TEXTOS) {
    if (valor == r) return t;
  }
  return "?";
}

std::optional<Verificacion> leer_verificacion(const std::string& carpeta) {
  const std::string ruta = ruta_verificacion_en(carpeta);
  // O_NONBLOCK keeps a FIFO at this path from blocking the open; the type check below then rejects
  // it. A symbolic link fails here because of O_NOFOLLOW.
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd && errno == ENOENT) return std::nullopt;
  if (!fd) {
    throw std::runtime_error(texto_no_fue_posible(std::string("abrir ") + DESCRIPCION + " " + ruta, errno));
  }
  struct stat info;
  // A folder fails the read below, in its own words.
  if (::fstat(fd.get(), &info) != 0 || (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))) {
    throw std::runtime_error(std::string("No es un archivo regular ") + DESCRIPCION + " " + ruta + ".");
  }
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // fails the first check below.
  const json j = json::parse(leer_descriptor_completo(fd.get(), DESCRIPCION), nullptr, false);
  const auto danado = [&] {
    return std::runtime_error(std::string("Está dañada ") + DESCRIPCION + " " + ruta + ".");
  };
  if (!j.is_object() || !j.contains("hora") || !j["hora"].is_number_integer() || !j.contains("archivos") ||
      !j["archivos"].is_array()) {
    throw danado();
  }
  Verificacion v;
  v.hora = j["hora"];
  for (const json& a : j["archivos"]) {
    if (!a.is_object() || !a.contains("ruta") || !a["ruta"].is_string() || !a.contains("resultado") ||
        !a["resultado"].is_string()) {
      throw danado();
    }
    const std::optional<ResultadoArchivo> r = resultado_de(a["resultado"]);
    // One unknown text rejects the whole file, including the "?" that texto_resultado gives for a
    // value outside the table.
    if (!r) throw danado();
    ArchivoVerificado f{a["ruta"], *r, a.value("sha256_registrado", ""), a.value("sha256_leido", ""),
                        a.value("detalle", "")};
    v.archivos.push_back(std::move(f));
  }
  return v;
}

void anotar_verificacion(const std::string& carpeta, const Verificacion& v) {
  json archivos = json::array();
  for (const ArchivoVerificado& a : v.archivos) {
    json f;
    f["ruta"] = a.ruta;
    f["resultado"] = texto_resultado(a.resultado);
    // Empty texts are left out; leer_verificacion gives an absent key back as empty.
    if (!a.sha256_registrado.empty()) f["sha256_registrado"] = a.sha256_registrado;
    if (!a.sha256_leido.empty()) f["sha256_leido"] = a.sha256_leido;
    if (!a.detalle.empty()) f["detalle"] = a.detalle;
    archivos.push_back(std::move(f));
  }
  const json j = {{"hora", v.hora}, {"archivos", archivos}};
  const std::string ruta = ruta_verificacion_en(carpeta);
  // A path may hold bytes that are not UTF-8, on which a strict dump would throw; they are written
  // as U+FFFD instead, so such a path does not read back byte for byte.
  Fd fd = escribir_archivo_durable(ruta, j.dump(2, ' ', false, json::error_handler_t::replace) + "\n");
  dar_permisos_de_estado(fd.get(), carpeta, ruta);
  fd.close_checked(std::string(DESCRIPCION) + " " + ruta);
}

}  // namespace sanabase
