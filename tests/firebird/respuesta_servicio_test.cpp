/*
 * Feeds leer_bases_en_uso hand-built byte answers, with no server involved. The helpers assemble
 * an answer from a fixed start, length-prefixed names and end marks. The tests separate three
 * outcomes: a complete answer gives the list, one that ran out of room gives an empty result, and
 * a malformed one throws std::runtime_error.
 */
#include <gtest/gtest.h>
#include <ibase.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "firebird/respuesta_servicio.h"
#include "suite_pura.h"

using namespace sanabase;

namespace {

// The length goes low byte first in two bytes: 300 becomes 0x2C, 0x01, so the long name below is
// misread if the reader drops the high byte.
std::vector<unsigned char> nombre(const std::string& ruta) {
  std::vector<unsigned char> v{isc_spb_dbname, static_cast<unsigned char>(ruta.size() & 0xFF),
                               static_cast<unsigned char>(ruta.size() >> 8)};
  for (char c : ruta) v.push_back(static_cast<unsigned char>(c));
  return v;
}

std::vector<unsigned char> unir(std::initializer_list<std::vector<unsigned char>> partes) {
  std::vector<unsigned char> v;
  for (const auto& p : partes) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Both counts are four bytes, low byte first. They stay at 2 even in the answers below that carry
// a single name.
const std::vector<unsigned char> INICIO{
    isc_info_svc_svr_db_info, isc_spb_num_att, 2, 0, 0, 0, isc_spb_num_db, 2, 0, 0, 0};

}  // namespace

SUITE_PURA(RespuestaServicio);

TEST(RespuestaServicio, ReadsEveryNameAndAsksAgainWhenTheServerRanOutOfRoom) {
  const std::string larga(300, 'x');
  auto completa = unir({INICIO, nombre("/datos/A.fdb"), nombre(larga), {isc_info_flag_end, isc_info_end}});
  auto bases = leer_bases_en_uso(completa.data(), completa.size());
  ASSERT_TRUE(bases);
  EXPECT_EQ(*bases, (std::vector<std::string>{"/datos/A.fdb", larga}));

  // The mark the server writes where the next item did not fit, at the start too.
  auto truncada = unir({INICIO, nombre("/datos/A.fdb"), {isc_info_truncated}});
  EXPECT_FALSE(leer_bases_en_uso(truncada.data(), truncada.size()));
  const unsigned char solo_marca[] = {isc_info_truncated};
  EXPECT_FALSE(leer_bases_en_uso(solo_marca, sizeof solo_marca));
  // A buffer filled to its last byte without an end mark did not hold the whole answer either.
  auto llena = unir({INICIO, nombre("/datos/A.fdb")});
  EXPECT_FALSE(leer_bases_en_uso(llena.data(), llena.size()));
}

TEST(RespuestaServicio, AMalformedAnswerFails) {
  // In order: nothing at all, a different item, an unexpected tag after the counts, a name
  // announcing 50 bytes with 2 present, a length cut after one byte, and a count cut after two of
  // its four.
  const std::vector<std::vector<unsigned char>> casos{
      {},
      {isc_info_svc_server_version, isc_info_end},
      unir({INICIO, {99, isc_info_end}}),
      unir({INICIO, {isc_spb_dbname, 50, 0, 'a', 'b'}}),
      unir({INICIO, {isc_spb_dbname, 5}}),
      {isc_info_svc_svr_db_info, isc_spb_num_att, 1, 0},
  };
  for (const auto& caso : casos) {
    EXPECT_THROW(leer_bases_en_uso(caso.data(), caso.size()), std::runtime_error) << caso.size();
  }
}
