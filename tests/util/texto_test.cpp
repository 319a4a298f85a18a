/*
 * Table-driven tests pin how text is cut into lines, split on one character and trimmed of a
 * chosen set of blanks. Line results pass through mostrar, which flattens them to one string, so a
 * single comparison covers text, count and break flags.
 */
#include "util/texto.h"

#include <gtest/gtest.h>

using namespace sanabase;

namespace {

// Each line as its text, with "|" where a break ended it.
std::string mostrar(const std::vector<Linea>& lineas) {
  std::string r;
  for (const Linea& l : lineas) r += "[" + l.texto + (l.con_salto ? "|" : "") + "]";
  return r;
}

TEST(Texto, PartirLineasTakesEveryBreakAndNoEmptyTail) {
  const std::pair<std::string, std::string> casos[] = {
      {"", ""},
      {"a", "[a]"},
      {"a\n", "[a|]"},
      {"a\r\nb\rc\nd", "[a|][b|][c|][d]"},
      {"\n\r\n\r", "[|][|][|]"},
      {"a\n\rb", "[a|][|][b]"},  // LF CR is two breaks, not one
      {"a\r\r\nb", "[a|][|][b]"},
      {" a \t\n", "[ a \t|]"},  // blanks are the caller's business
  };
  for (const auto& [contenido, esperado] : casos) {
    // A failed comparison prints only the results, so the trace adds the input that caused it.
    SCOPED_TRACE(contenido);
    EXPECT_EQ(mostrar(partir_lineas(contenido)), esperado);
  }
}

TEST(Texto, PartirKeepsEveryPieceAndEveryCarriageReturn) {
  // The closing '\n' leaves an empty last piece, whereas partir_lineas gives just one line for
  // "a\n".
  EXPECT_EQ(partir("a\r\n\nb\n", '\n'), (std::vector<std::string>{"a\r", "", "b", ""}));
  EXPECT_EQ(partir("", ';'), (std::vector<std::string>{""}));
}

TEST(Texto, RecortarTakesOnlyTheBlanksItIsGiven) {
  struct Caso {
    std::string texto;
    const char* blancos;
    std::string ambos, final;
  };
  // Trimming stops at the first character outside the set: in "\r a b \t\n" the outer '\r' and
  // '\n' shield the inner blanks.
  const Caso casos[] = {
      {"", BLANCOS_ASCII, "", ""},
      {" \t\r\n\f\v", BLANCOS_ASCII, "", ""},
      {"\r\n a b \t\v", BLANCOS_ASCII, "a b", "\r\n a b"},
      {"\r a b \t\n", ESPACIOS_Y_TABULADORES, "\r a b \t\n", "\r a b \t\n"},
      {" \ta@x.com  ", ESPACIOS_Y_TABULADORES, "a@x.com", " \ta@x.com"},
      {"error\n \n", " \n", "error", "error"},
      {"x", " \n", "x", "x"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    EXPECT_EQ(recortar(c.texto, c.blancos), c.ambos);
    EXPECT_EQ(recortar_final(c.texto, c.blancos), c.final);
  }
}

}  // namespace
