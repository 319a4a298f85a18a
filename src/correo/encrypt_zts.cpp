#include "correo/encrypt_zts.h"

#include <nettle/blowfish.h>
#include <nettle/cbc.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "correo/base64.h"
#include "util/ajustes_servicio.h"

// nettle renames its functions with macros; ours shares a name with one of them.
#undef blowfish_decrypt

namespace sanabase {

std::string blowfish_decrypt(const std::optional<std::string>& ciphertext_base64) {
  if (!ciphertext_base64) throw std::runtime_error("la cuenta no tiene contraseña guardada");
  const std::string& clave = ajuste_requerido(service_settings().blowfish_key, "BLOWFISH_KEY");
  if (clave.size() < BLOWFISH_MIN_KEY_SIZE || clave.size() > BLOWFISH_MAX_KEY_SIZE) {
    throw std::runtime_error("el ajuste BLOWFISH_KEY debe tener entre 8 y 56 bytes");
  }

  std::string bytes;
  try {
    bytes = base64_decodificar(*ciphertext_base64);
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(std::string("la contraseña guardada no es Base64 válido: ") + e.what());
  }
  if (bytes.size() < BLOWFISH_BLOCK_SIZE) {
    throw std::runtime_error(
        "la contraseña guardada es demasiado corta: no contiene el vector de inicialización");
  }
  const std::size_t largo = bytes.size() - BLOWFISH_BLOCK_SIZE;
  if (largo == 0) throw std::runtime_error("la contraseña guardada no contiene datos cifrados");
  if (largo % BLOWFISH_BLOCK_SIZE != 0) {
    throw std::runtime_error("el largo de los datos cifrados de la contraseña guardada no es múltiplo de 8");
  }

  blowfish_ctx ctx;
  // nettle reports a weak key (a repeated S-box entry) but has set it up in full: such a key still
  // decrypts correctly, and the ERP stored its passwords under whatever key it has.
  static_cast<void>(
      nettle_blowfish_set_key(&ctx, clave.size(), reinterpret_cast<const uint8_t*>(clave.data())));
  uint8_t iv[BLOWFISH_BLOCK_SIZE];
  std::copy(bytes.begin(), bytes.begin() + BLOWFISH_BLOCK_SIZE, iv);
  std::vector<uint8_t> claro(largo);
  cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(nettle_blowfish_decrypt), BLOWFISH_BLOCK_SIZE, iv,
              largo, claro.data(), reinterpret_cast<const uint8_t*>(bytes.data()) + BLOWFISH_BLOCK_SIZE);

  // No check of the fill bytes: their count is the last byte, and anything out of range leaves nothing.
  const std::size_t relleno = claro.back();
  const std::size_t queda = (relleno == 0 || relleno >= claro.size()) ? 0 : claro.size() - relleno;
  std::string password;
  for (std::size_t i = 0; i < queda; ++i) {
    if (claro[i] >= 0x80)
      throw std::runtime_error("la contraseña desencriptada tiene caracteres que no son ASCII");
    password += static_cast<char>(claro[i]);
  }
  return password;
}

}  // namespace sanabase
