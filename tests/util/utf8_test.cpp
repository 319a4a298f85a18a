#include "util/utf8.h"

#include <gtest/gtest.h>

using namespace sanabase;

namespace {

const std::string FFFD = "\xEF\xBF\xBD";

TEST(CitarRespuesta, InvalidBytesReplacedControlCharactersDropped) {
  const std::pair<std::string, std::string> casos[] = {
      {"", ""},
      {"Optimización ñ €\n𝄞", "Optimización ñ €\n𝄞"},
      {"a\xff"
       "b",
       "a" + FFFD + "b"},
      {"\xc3", FFFD},                        // cut in the middle of a character
      {"\xe0\x80\xaf", FFFD + FFFD + FFFD},  // overlong form
      {"\xed\xa0\x80", FFFD + FFFD + FFFD},  // surrogate
      {"uno\r\ndos\ttres\x1b[31m\x7f", "uno\ndostres[31m"},
      {"x\xc2\x85y\xc2\xa0z", "xy\xc2\xa0z"},  // C1 control dropped, no-break space kept
      {std::string("a\0b", 3), "ab"},
  };
  for (const auto& [crudo, esperado] : casos) {
    SCOPED_TRACE(crudo);
    EXPECT_EQ(citar_respuesta(crudo), esperado);
  }
}

TEST(CitarRespuesta, LongTextsAreCutByCharactersWithAMark) {
  const std::string marca = "… [respuesta recortada]";
  EXPECT_EQ(citar_respuesta(std::string(10, 'x'), 10), std::string(10, 'x'));
  EXPECT_EQ(citar_respuesta(std::string(11, 'x'), 10), std::string(10, 'x') + marca);
  // Dropped characters do not count; multi-byte ones count once.
  EXPECT_EQ(citar_respuesta("\r\r" + std::string(10, 'x') + "\r", 10), std::string(10, 'x'));
  std::string enes;
  for (int i = 0; i < 5000; ++i) enes += "ñ";
  const std::string cita = citar_respuesta(enes);
  EXPECT_EQ(cita.size(), MAXIMO_CITA * 2 + marca.size());
  EXPECT_TRUE(utf8_valido(cita));
  EXPECT_TRUE(utf8_valido(citar_respuesta(std::string(5000, '\xff'))));
}

TEST(Utf8, CaracteresCountsCharactersNotBytes) {
  EXPECT_EQ(caracteres_utf8(""), 0u);
  EXPECT_EQ(caracteres_utf8("abc"), 3u);
  EXPECT_EQ(caracteres_utf8("ñ€𝄞"), 3u);
  // A stray continuation byte belongs to the character before it; a lone lead byte is one.
  EXPECT_EQ(caracteres_utf8("a\x80\xc3"), 2u);
}

}  // namespace
