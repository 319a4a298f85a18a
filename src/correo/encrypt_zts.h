// Decryption of the mail passwords that the ERP stores encrypted in its configuration database.
#pragma once

#include <optional>
#include <string>

namespace sanabase {

// The clear password of a stored value: Base64 of an 8-byte IV followed by Blowfish-CBC ciphertext
// under the BLOWFISH_KEY setting, the last clear byte telling how many fill bytes to drop. Every
// failure is a std::runtime_error whose text names its cause (never the key or the value).
std::string blowfish_decrypt(const std::optional<std::string>& ciphertext_base64);

}  // namespace sanabase
