#include "correo/encrypt_zts.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

#include "ajustes_prueba.h"
#include "correo_fakes.h"
#include "suite_pura.h"
#include "test_util.h"

using namespace sanabase;

namespace {

const std::string CLAVE = "Zt5-k3y!09";  // 10 printable bytes, like the ERP's key

// Stored values made by an independent implementation (python3-cryptography), one per request.
std::vector<std::string> cifrar_con_python(const CarpetaTemporal& dir,
                                           const std::vector<nlohmann::json>& pedidos) {
  std::string entrada;
  // dump() escapes line breaks inside strings, so each request stays on one line and the answers
  // can be matched by line.
  for (const auto& p : pedidos) entrada += p.dump() + "\n";
  const std::string ruta_in = dir.ruta() + "/pedidos.jsonl", ruta_out = dir.ruta() + "/cifrados.txt";
  escribir_archivo(ruta_in, entrada);
  const std::string comando = "/usr/bin/python3 " + std::string(SANABASE_TESTS_DIR) +
                              "/apoyo/fakes/blowfish_vectors.py <" + ruta_in + " >" + ruta_out;
  if (std::system(comando.c_str()) != 0) throw std::runtime_error("blowfish_vectors.py falló");
  std::vector<std::string> salida;
  std::string todo = leer_archivo(ruta_out);
  // Collects the lines that end in a newline: "a\nb\n" gives "a" and "b", and the search from
  // position 4 then finds nothing and ends the loop. An empty line would be kept as an empty
  // entry.
  for (std::size_t pos = 0, fin; (fin = todo.find('\n', pos)) != std::string::npos; pos = fin + 1) {
    salida.push_back(todo.substr(pos, fin - pos));
  }
  // The callers index the result by request number, so a missing line would pair values with the
  // wrong passwords.
  if (salida.size() != pedidos.size()) throw std::runtime_error("blowfish_vectors.py no respondió a todo");
  return salida;
}

// Returns the failure's text so that tests can search it. If nothing was thrown, the replacement
// text contains none of the expected causes, and the check fails showing it.
std::string error_de(const std::optional<std::string>& valor) {
  try {
    blowfish_decrypt(valor);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no falló)";
}

SUITE_PURA(BlowfishDecrypt);

TEST(BlowfishDecrypt, DecryptsValuesStoredByAnotherImplementation) {
  CarpetaTemporal dir;
  AjustesPrueba ajustes(dir.ruta(), {{"BLOWFISH_KEY", CLAVE}});
  // The lengths fall on both sides of the 8-byte block: seven characters leave room for one byte
  // of fill, while exactly eight need a further block of it.
  const std::vector<std::string> claves{"secreto", "", "exacto8!", "P@ss w0rd ~ con 17", "x"};
  std::vector<nlohmann::json> pedidos;
  for (const auto& c : claves) pedidos.push_back({{"key", CLAVE}, {"password", c}});
  auto cifrados = cifrar_con_python(dir, pedidos);
  for (std::size_t i = 0; i < claves.size(); ++i) {
    SCOPED_TRACE(claves[i]);
    EXPECT_EQ(blowfish_decrypt(cifrados[i]), claves[i]);
  }
  // Line breaks and blanks inside the stored text are skipped.
  std::string partido = cifrados[3];
  // The later position is changed first; the other way round, the tab would shift it by one.
  partido.insert(12, "\r\n ");
  partido.insert(4, "\t");
  EXPECT_EQ(blowfish_decrypt(" " + partido + "\n"), claves[3]);
}

// Keys as an ERP may have them: a blank at an edge, or one that nettle calls weak (a repeated S-box
// entry), which Blowfish handles like any other.
TEST(BlowfishDecrypt, KeysWithEdgeBlanksOrWeakOnesDecrypt) {
  CarpetaTemporal dir;
  for (const std::string clave : {" Zt5-k3y!0", "Zt5-k3y!0 ", "Zt5-k3yarK"}) {
    SCOPED_TRACE("[" + clave + "]");
    // Built inside the loop, so each key is cleared before the next one is set.
    AjustesPrueba ajustes(dir.ruta(), {{"BLOWFISH_KEY", clave}});
    auto cifrados = cifrar_con_python(dir, {{{"key", clave}, {"password", "clave-smtp"}}});
    EXPECT_EQ(blowfish_decrypt(cifrados[0]), "clave-smtp");
  }
}

TEST(BlowfishDecrypt, FillCountIsTheLastByteWithNoOtherCheck) {
  CarpetaTemporal dir;
  AjustesPrueba ajustes(dir.ruta(), {{"BLOWFISH_KEY", CLAVE}});
  struct Caso {
    const char* claro_hex;
    std::string esperado;
  };
  // The last byte says how many bytes to drop. In the second row it is 3, so 8 - 3 leaves five,
  // although the two bytes before it are not 3. In the last row it is 15 of 16, which leaves one.
  const std::vector<Caso> casos = {
      {"0808080808080808", ""},                  // one whole block of fill
      {"6162636465585903", "abcde"},             // 3 dropped, whatever they hold
      {"6162636465666700", ""},                  // 0 leaves nothing
      {"6162636465666709", ""},                  // more than there is leaves nothing
      {"616263646566676869000000000000ff", ""},  // 255
      {"6162636465666768690000000000000f", "a"},
  };
  std::vector<nlohmann::json> pedidos;
  // clear_hex gives the exact bytes to encrypt, fill included, which allows endings that a normal
  // password would not produce.
  for (const auto& c : casos) pedidos.push_back({{"key", CLAVE}, {"clear_hex", c.claro_hex}});
  auto cifrados = cifrar_con_python(dir, pedidos);
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(casos[i].claro_hex);
    EXPECT_EQ(blowfish_decrypt(cifrados[i]), casos[i].esperado);
  }
}

TEST(BlowfishDecrypt, EveryFailureNamesItsCause) {
  CarpetaTemporal dir;
  AjustesPrueba ajustes(dir.ruta(), {{"BLOWFISH_KEY", CLAVE}});
  auto cifrados = cifrar_con_python(dir, {{{"key", CLAVE}, {"password", "contraseña"}}});
  struct Caso {
    std::optional<std::string> valor;
    const char* causa;
  };
  // Eight bytes precede the encrypted data: a value of exactly eight has none, and one of twelve
  // leaves four, which is not a whole block.
  const std::vector<Caso> casos = {
      {std::nullopt, "no tiene contraseña"},
      {"", "demasiado corta"},
      {"QUJDREVG", "demasiado corta"},                  // 6 bytes
      {"QUJDREVGR0g=", "no contiene datos cifrados"},   // exactly 8 bytes
      {"QUJDREVGR0hJSktM", "múltiplo de 8"},            // 12 bytes
      {"QUJDREVGR0hJSktMTU5PUA", "grupo incompleto"},   // no filling
      {"QUJDREVGR0hJSktMTU5PUA=", "grupo incompleto"},  // one "=" short
      {"QUJDREVGR0hJSktMTU5PUA=Q=", "grupo incompleto"},
      {"QUJDREVGR0hJSktMTU5PUA\xc3\xb1==", "no es ASCII"},  // "ñ" in the stored text
      {cifrados[0], "no son ASCII"},                        // decrypts to a password with "ñ"
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.valor.value_or("(null)"));
    EXPECT_NE(error_de(caso.valor).find(caso.causa), std::string::npos) << error_de(caso.valor);
  }
}

TEST(BlowfishDecrypt, MissingOrUnusableKeyNamesTheSettingNotItsValue) {
  CarpetaTemporal dir;
  {
    AjustesPrueba ajustes(dir.ruta(), {});
    // This value decodes to 16 bytes, which passes the checks on form and length, so the failure
    // has to come from the key.
    const std::string texto = error_de("QUJDREVGR0hJSktMTU5PUA==");
    EXPECT_NE(texto.find("BLOWFISH_KEY"), std::string::npos) << texto;
  }
  {
    AjustesPrueba ajustes(dir.ruta(), {{"BLOWFISH_KEY", "corta"}});
    const std::string texto = error_de("QUJDREVGR0hJSktMTU5PUA==");
    EXPECT_NE(texto.find("BLOWFISH_KEY"), std::string::npos) << texto;
    // The message may not contain the key. This also means that its wording cannot use the word
    // "corta" for another purpose.
    EXPECT_EQ(texto.find("corta"), std::string::npos) << texto;
  }
}

}  // namespace
