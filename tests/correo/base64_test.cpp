/*
 * Pins down the Base64 codec: what the decoder skips, what it refuses, and that both encoders and
 * the MIME line form give back the same bytes.
 */
#include "correo/base64.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "suite_pura.h"

using namespace sanabase;

namespace {

SUITE_PURA(Base64);

TEST(Base64, DecodingSkipsWhatIsNotDataOrFilling) {
  const std::pair<std::string, std::string> casos[] = {
      {"", ""},
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {" Q U\r\nJ D\t", "ABC"},
      {"-_*!.", ""},     // URL-safe letters are not part of the standard alphabet
      {"=QUJD", "ABC"},  // "=" where no group can end is skipped
      {"Q=UJD", "ABC"},
      {"QUJD=", "ABC"},
      {"QQ===", "A"},        // filling beyond the group's end
      {"QQ==QUJD", "AABC"},  // data may follow a complete group
      {"QQ= =", "A"},
  };
  for (const auto& [texto, esperado] : casos) {
    SCOPED_TRACE(texto);
    EXPECT_EQ(base64_decodificar(texto), esperado);
  }
}

TEST(Base64, IncompleteGroupsAndNonAsciiFail) {
  // A letter left over after a complete group fails like a cut one: in "QUJDQ", "QUJD" gives "ABC"
  // and the last "Q" has no partner. Non-ASCII bytes are an error, not skipped as ASCII
  // punctuation is.
  const std::pair<std::string, std::string> casos[] = {
      {"QUJ", "grupo incompleto"},   {"QQ=", "grupo incompleto"},   {"Q===", "grupo incompleto"},
      {"QQ=Q=", "grupo incompleto"}, {"QUJDQ", "grupo incompleto"}, {"QUJ\xc3\xb1", "no es ASCII"},
  };
  for (const auto& [texto, causa] : casos) {
    SCOPED_TRACE(texto);
    try {
      base64_decodificar(texto);
      ADD_FAILURE() << "no falló";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(causa), std::string::npos) << e.what();
    }
  }
}

TEST(Base64, EveryByteValueRoundTripsInBothAlphabets) {
  std::string datos;
  for (int i = 0; i < 256; ++i) datos += static_cast<char>(i);
  // Lengths 0 to 3 cover each remainder modulo 3, hence each amount of filling. Only the full 256
  // bytes, encoded as 344 characters, reach the two letters in which the alphabets differ.
  for (std::size_t largo : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, datos.size()}) {
    SCOPED_TRACE(largo);
    const std::string parte = datos.substr(0, largo);
    const std::string normal = base64_codificar(parte);
    EXPECT_EQ(normal.size() % 4, 0u);
    EXPECT_EQ(base64_decodificar(normal), parte);
    EXPECT_EQ(base64_decodificar(base64_lineas_mime(parte)), parte);
    std::string url = base64_url_codificar(parte);
    EXPECT_EQ(url.find_first_of("+/"), std::string::npos);
    // Once "-" and "_" are mapped back, equality also proves that the URL form keeps its "="
    // filling.
    for (char& c : url) c = c == '-' ? '+' : c == '_' ? '/' : c;
    EXPECT_EQ(url, normal);
  }
}

}  // namespace
