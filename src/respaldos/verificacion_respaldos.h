// What the last proof of the kept backups found: `--verify` writes it, `--status` reads it, so a
// monitoring check reports a damaged backup without reading every backup again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "empresa/rutas_empresa.h"

namespace sanabase {

enum class ResultadoArchivo {
  coincide,      // its SHA-256 is the recorded one
  no_coincide,   // read whole, another SHA-256
  sin_registro,  // the history records no SHA-256 for it
  ilegible,      // could not be read
  falta,         // a copy the history made of a kept backup is not in the copy folder
};

struct ArchivoVerificado {
  std::string ruta;
  ResultadoArchivo resultado = ResultadoArchivo::sin_registro;
  std::string sha256_registrado;  // empty without a record
  std::string sha256_leido;       // empty when it could not be read
  std::string detalle;            // the reason it could not be read
};

struct Verificacion {
  std::int64_t hora = 0;  // seconds since 1970, when the proof ended
  std::vector<ArchivoVerificado> archivos;
};

const char* texto_resultado(ResultadoArchivo r);

// The verification in the backup folder `carpeta`; none when there is none. A damaged file fails
// with a text naming it.
std::optional<Verificacion> leer_verificacion(const std::string& carpeta);
// Replaces it durably (a new file renamed into place).
void anotar_verificacion(const std::string& carpeta, const Verificacion& v);

}  // namespace sanabase
