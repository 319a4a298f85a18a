// A record kept in a file of two slots: whatever byte a crash tears a write at, the previous
// record or the new one is read, never a mixture and never nothing.
#include "util/ranuras.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "test_util.h"
#include "util/crc32.h"

using namespace sanabase;

namespace {

using Forma = LecturaRanuras::Forma;

std::string registro(int n) {
  return "# un registro\nclave=valor " + std::to_string(n) + "\n" +
         std::string(static_cast<std::size_t>(n % 7), 'x');
}

// Every way a write of `nueva` over `vieja` can be torn: new bytes before k, old ones from k.
template <class Comprobar>
void cada_corte(const std::string& vieja, const std::string& nueva, Comprobar comprobar) {
  ASSERT_EQ(vieja.size(), nueva.size());
  std::size_t ultima = 0;
  for (std::size_t i = 0; i < nueva.size(); ++i)
    if (nueva[i] != vieja[i]) ultima = i + 1;
  for (std::size_t k = 0; k <= ultima; ++k) comprobar(k, nueva.substr(0, k) + vieja.substr(k));
}

}  // namespace

TEST(Ranuras, WritesAlternateBetweenTheSlotsAndTheNewestIsRead) {
  CarpetaTemporal dir;
  const std::string ruta = dir.ruta() + "/registro.txt";
  RegistroEnRanuras archivo(ruta, registro(1));
  std::string contenido = leer_archivo(ruta);
  ASSERT_EQ(contenido.size(), 2 * TAMANO_RANURA);
  EXPECT_EQ(contenido.substr(TAMANO_RANURA), std::string(TAMANO_RANURA, '\n'));
  LecturaRanuras l = leer_ranuras(contenido);
  EXPECT_EQ(l.forma, Forma::vigente);
  EXPECT_EQ(l.secuencia, 1u);
  EXPECT_EQ(l.registro, registro(1));
  for (int n = 2; n <= 9; ++n) {
    SCOPED_TRACE(n);
    const std::string anterior = contenido;
    archivo.escribir(registro(n));
    contenido = leer_archivo(ruta);
    ASSERT_EQ(contenido.size(), 2 * TAMANO_RANURA);
    // The slot the previous record is in stays as it was.
    const std::size_t otra = n % 2 == 0 ? 0 : 1;
    EXPECT_EQ(contenido.substr(otra * TAMANO_RANURA, TAMANO_RANURA),
              anterior.substr(otra * TAMANO_RANURA, TAMANO_RANURA));
    EXPECT_EQ(contenido.substr((1 - otra) * TAMANO_RANURA, TAMANO_RANURA), texto_ranura(n, registro(n)));
    l = leer_ranuras(contenido);
    EXPECT_EQ(l.forma, Forma::vigente);
    EXPECT_EQ(l.secuencia, static_cast<std::uint64_t>(n));
    EXPECT_EQ(l.registro, registro(n));
  }
}

TEST(Ranuras, AWriteTornAtAnyByteLeavesThePreviousOrTheNewRecord) {
  // The first write over the empty slot, then writes over older records.
  std::string archivo = texto_ranura(1, registro(1)) + std::string(TAMANO_RANURA, '\n');
  for (std::uint64_t n = 2; n <= 5; ++n) {
    SCOPED_TRACE(n);
    const std::size_t desde = ranura_de(n) * TAMANO_RANURA;
    const std::string vieja = archivo.substr(desde, TAMANO_RANURA);
    const std::string nueva = texto_ranura(n, registro(static_cast<int>(n)));
    cada_corte(vieja, nueva, [&](std::size_t k, const std::string& cortada) {
      std::string roto = archivo;
      roto.replace(desde, TAMANO_RANURA, cortada);
      const LecturaRanuras l = leer_ranuras(roto);
      ASSERT_EQ(l.forma, Forma::vigente) << "k=" << k;
      if (cortada == nueva) {
        EXPECT_EQ(l.secuencia, n) << "k=" << k;
        EXPECT_EQ(l.registro, registro(static_cast<int>(n))) << "k=" << k;
      } else {
        EXPECT_EQ(l.secuencia, n - 1) << "k=" << k;
        EXPECT_EQ(l.registro, registro(static_cast<int>(n - 1))) << "k=" << k;
      }
    });
    archivo.replace(desde, TAMANO_RANURA, nueva);
  }
}

TEST(Ranuras, TheHighestSequenceWinsAndNoNumberWrapsAround) {
  const std::uint64_t maximo = std::numeric_limits<std::uint64_t>::max();
  LecturaRanuras l = leer_ranuras(texto_ranura(maximo - 1, "anterior") + texto_ranura(maximo, "nuevo"));
  EXPECT_EQ(l.forma, Forma::vigente);
  EXPECT_EQ(l.secuencia, maximo);
  EXPECT_EQ(l.registro, "nuevo");
  l = leer_ranuras(texto_ranura(maximo, "nuevo") + texto_ranura(1, "primero"));
  EXPECT_EQ(l.registro, "nuevo");

  // A sequence past 64 bits or spelled with a leading zero is no sequence, whatever its checksum.
  const auto falsa = [](const std::string& secuencia, const std::string& texto) {
    const std::string largo = std::to_string(texto.size());
    char suma[9];
    std::snprintf(suma, sizeof suma, "%08x", crc32(secuencia + " " + largo + "\n" + texto));
    std::string r = INICIO_RANURA + secuencia + " " + largo + " " + suma + "\n" + texto;
    r.resize(TAMANO_RANURA, '\n');
    return r;
  };
  // The forgery is well made: with a real sequence it would be read.
  EXPECT_EQ(leer_ranuras(falsa("9", "falsa") + texto_ranura(2, "bueno")).registro, "falsa");
  l = leer_ranuras(falsa("18446744073709551616", "desbordado") + texto_ranura(2, "bueno"));
  EXPECT_EQ(l.registro, "bueno");
  l = leer_ranuras(falsa("07", "con cero") + texto_ranura(2, "bueno"));
  EXPECT_EQ(l.registro, "bueno");
}

TEST(Ranuras, DamagedSlotsAndOtherFormatsAreToldApart) {
  // An earlier format: no slot at the start.
  EXPECT_EQ(leer_ranuras("empresa=ACME\netapa=movida\n").forma, Forma::sin_ranuras);
  EXPECT_EQ(leer_ranuras("").forma, Forma::sin_ranuras);
  // Both slots damaged, or the file cut short: nothing is read.
  std::string dos = texto_ranura(1, "uno") + texto_ranura(2, "dos");
  std::string danado = dos;
  danado[std::string(INICIO_RANURA).size() + 12] ^= 1;
  danado[TAMANO_RANURA + std::string(INICIO_RANURA).size() + 12] ^= 1;
  EXPECT_EQ(leer_ranuras(danado).forma, Forma::danada);
  EXPECT_EQ(leer_ranuras(dos.substr(0, TAMANO_RANURA + 100)).forma, Forma::danada);
  EXPECT_EQ(leer_ranuras(texto_ranura(1, "uno")).forma, Forma::danada);
  // One flipped bit of the record makes its slot give way to the other.
  danado = dos;
  danado[dos.find("dos", TAMANO_RANURA)] = 'D';
  EXPECT_EQ(leer_ranuras(danado).registro, "uno");
  // A flipped bit in the first slot's start is a damaged slot, never a file of the earlier format,
  // whether or not the other slot was ever written.
  for (const std::string& archivo : {dos, texto_ranura(1, "uno") + std::string(TAMANO_RANURA, '\n')}) {
    for (std::size_t bit = 0; bit < 8 * std::string(INICIO_RANURA).size(); ++bit) {
      danado = archivo;
      danado[bit / 8] ^= static_cast<char>(1 << (bit % 8));
      const LecturaRanuras l = leer_ranuras(danado);
      EXPECT_NE(l.forma, Forma::sin_ranuras) << "bit " << bit;
      if (l.forma == Forma::vigente) {
        EXPECT_EQ(l.registro, "dos") << "bit " << bit;
      }
    }
  }

  EXPECT_THROW(texto_ranura(1, std::string(CAPACIDAD_RANURA + 1, 'x')), std::runtime_error);
  EXPECT_EQ(leer_ranuras(texto_ranura(3, std::string(CAPACIDAD_RANURA, 'x')) + texto_ranura(2, "")).registro,
            std::string(CAPACIDAD_RANURA, 'x'));
}
