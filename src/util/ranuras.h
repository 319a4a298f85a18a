// A small text record kept in a file of two slots, so that a write torn by a crash or a power cut
// always leaves the previous record or the new one readable. Each slot holds the record after a
// header line with its sequence number, its length and a CRC-32 of both and of the record; writes
// alternate between the slots, each flushed before the next, and reading takes the whole slot
// with the highest sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "util/descriptor.h"

namespace sanabase {

// Each slot's size; the file holds two. The record has the slot less its header line.
inline constexpr std::size_t TAMANO_RANURA = 16 * 1024;
inline constexpr std::size_t CAPACIDAD_RANURA = TAMANO_RANURA - 64;

// What starts every slot: a line that a reader of key=value lines takes for a comment.
inline constexpr const char* INICIO_RANURA = "#ranura ";

// One slot's bytes: `registro` (no larger than CAPACIDAD_RANURA) with its sequence, padded with
// line feeds to TAMANO_RANURA.
std::string texto_ranura(std::uint64_t secuencia, const std::string& registro);

// The slot, 0 or 1, that the record with this sequence is written to: 1 goes to 0, 2 to 1...
std::size_t ranura_de(std::uint64_t secuencia);

struct LecturaRanuras {
  enum class Forma {
    sin_ranuras,  // a file of an earlier format: no slot's start anywhere, and not the size of two
    vigente,      // `registro` is the whole slot with the highest sequence
    danada,       // slots, but none whole, or not the size of two
  };
  Forma forma = Forma::sin_ranuras;
  std::uint64_t secuencia = 0;
  std::string registro;
};

// The record in a whole file's content.
LecturaRanuras leer_ranuras(const std::string& contenido);

// A file of two slots that one writer keeps. Created durably (new file, flushed, renamed into
// place, folder flushed; owner only) at its full size, with the first record in slot 0 and slot 1
// empty; every later record is written over the other slot in place and flushed, so that writing a
// record never needs new space on the disk.
class RegistroEnRanuras {
 public:
  RegistroEnRanuras(const std::string& ruta, const std::string& registro);
  void escribir(const std::string& registro);
  const std::string& ruta() const { return ruta_; }
  int descriptor() const { return fd_.get(); }

 private:
  std::string ruta_;
  Fd fd_;
  std::uint64_t secuencia_ = 1;
};

}  // namespace sanabase
