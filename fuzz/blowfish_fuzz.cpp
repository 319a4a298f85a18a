// Base64 then Blowfish: the decryption of a stored mail password, and the Base64 codec it rests on.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "apoyo.h"
#include "correo/base64.h"
#include "correo/encrypt_zts.h"

using namespace sanabase;

// Checks that Base64 decoding survives a round trip through each encoder, and that decryption
// succeeds only on input of a possible shape. The key is fixed here once, with an empty settings
// file, so results depend on the input alone.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("SANABASE_SETTINGS", "/dev/null", 1);
  ::setenv("SANABASE_BLOWFISH_KEY", "Clave-0123", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  const std::string texto(reinterpret_cast<const char*>(datos), largo);

  std::string bytes;
  bool es_base64 = true;
  try {
    bytes = base64_decodificar(texto);
  } catch (const std::runtime_error&) {
    es_base64 = false;
  }
  if (es_base64) {
    // Four characters give at most three bytes: 24 characters allow 18.
    EXIGIR(bytes.size() <= texto.size() / 4 * 3);
    EXIGIR(base64_decodificar(base64_codificar(bytes)) == bytes);
    EXIGIR(base64_decodificar(base64_lineas_mime(bytes)) == bytes);
    const std::string url = base64_url_codificar(bytes);
    EXIGIR(url.size() % 4 == 0 && url.find_first_of("+/\r\n") == std::string::npos);
  }

  try {
    const std::string password = blowfish_decrypt(texto);
    EXIGIR(es_base64 && bytes.size() >= 16 && bytes.size() % 8 == 0);
    // Eight bytes are not password and at least one more is dropped: 16 bytes leave at most 7
    // characters. The size check above keeps the subtraction from wrapping.
    EXIGIR(password.size() < bytes.size() - 8);
    for (char c : password) EXIGIR(static_cast<unsigned char>(c) < 0x80);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
