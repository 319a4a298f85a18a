#include "util/ranuras.h"

#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string_view>

#include "util/archivos.h"
#include "util/crc32.h"

namespace sanabase {

namespace {

// What the checksum covers besides the record: its sequence and length, so that a header torn
// between two records never passes for either.
std::string cabecera_sumada(std::uint64_t secuencia, std::size_t largo) {
  return std::to_string(secuencia) + " " + std::to_string(largo) + "\n";
}

// The decimal number at the start of `texto`, up to `separador`; both are consumed.
bool leer_numero(std::string_view& texto, char separador, std::uint64_t& valor) {
  const std::size_t fin = texto.find(separador);
  if (fin == 0 || fin == std::string_view::npos || fin > 20) return false;
  // A leading zero would let two spellings stand for one number.
  if (texto[0] == '0' && fin > 1) return false;
  const auto [resto, error] = std::from_chars(texto.data(), texto.data() + fin, valor);
  if (error != std::errc() || resto != texto.data() + fin) return false;
  texto.remove_prefix(fin + 1);
  return true;
}

// The record of one slot when the slot is whole.
bool leer_ranura(std::string_view ranura, std::uint64_t& secuencia, std::string& registro) {
  const std::string_view inicio = INICIO_RANURA;
  if (ranura.substr(0, inicio.size()) != inicio) return false;
  std::string_view resto = ranura.substr(inicio.size());
  std::uint64_t largo = 0;
  if (!leer_numero(resto, ' ', secuencia) || secuencia == 0 || !leer_numero(resto, ' ', largo)) return false;
  if (largo > CAPACIDAD_RANURA || resto.size() < 9 + largo || resto[8] != '\n') return false;
  std::uint32_t suma = 0;
  const auto [fin, error] = std::from_chars(resto.data(), resto.data() + 8, suma, 16);
  if (error != std::errc() || fin != resto.data() + 8) return false;
  const std::string_view texto = resto.substr(9, static_cast<std::size_t>(largo));
  if (crc32(cabecera_sumada(secuencia, texto.size()) + std::string(texto)) != suma) return false;
  registro.assign(texto);
  return true;
}

}  // namespace

std::size_t ranura_de(std::uint64_t secuencia) {
  return static_cast<std::size_t>((secuencia - 1) % 2);
}

std::string texto_ranura(std::uint64_t secuencia, const std::string& registro) {
  if (registro.size() > CAPACIDAD_RANURA) {
    throw std::runtime_error("El registro de " + std::to_string(registro.size()) +
                             " bytes no cabe en su archivo (caben " + std::to_string(CAPACIDAD_RANURA) +
                             ").");
  }
  char suma[9];
  std::snprintf(suma, sizeof suma, "%08x", crc32(cabecera_sumada(secuencia, registro.size()) + registro));
  std::string texto = std::string(INICIO_RANURA) + std::to_string(secuencia) + " " +
                      std::to_string(registro.size()) + " " + suma + "\n" + registro;
  texto.resize(TAMANO_RANURA, '\n');
  return texto;
}

LecturaRanuras leer_ranuras(const std::string& contenido) {
  LecturaRanuras l;
  // A damaged first slot's start must not make two slots pass for one record of the earlier
  // format, whose last stage line would then win whichever slot it is in.
  const bool de_ranuras = contenido.size() == 2 * TAMANO_RANURA ||
                          contenido.find(std::string_view(INICIO_RANURA).substr(1)) != std::string::npos;
  if (!de_ranuras) return l;
  l.forma = LecturaRanuras::Forma::danada;
  if (contenido.size() != 2 * TAMANO_RANURA) return l;
  const std::string_view todo = contenido;
  for (std::size_t i = 0; i < 2; ++i) {
    std::uint64_t secuencia = 0;
    std::string registro;
    if (leer_ranura(todo.substr(i * TAMANO_RANURA, TAMANO_RANURA), secuencia, registro) &&
        secuencia > l.secuencia) {
      l.forma = LecturaRanuras::Forma::vigente;
      l.secuencia = secuencia;
      l.registro = std::move(registro);
    }
  }
  return l;
}

RegistroEnRanuras::RegistroEnRanuras(const std::string& ruta, const std::string& registro)
    : ruta_(ruta),
      fd_(escribir_archivo_durable(ruta, texto_ranura(1, registro) + std::string(TAMANO_RANURA, '\n'))) {}

void RegistroEnRanuras::escribir(const std::string& registro) {
  // 64 bits never wrap: a higher sequence is always the newer record.
  const std::uint64_t siguiente = secuencia_ + 1;
  reescribir_en_sitio(fd_.get(), texto_ranura(siguiente, registro), ruta_,
                      static_cast<off_t>(ranura_de(siguiente) * TAMANO_RANURA));
  secuencia_ = siguiente;
}

}  // namespace sanabase
