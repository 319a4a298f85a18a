#include "util/crc32.h"

#include <array>

namespace sanabase {

namespace {

constexpr std::array<std::uint32_t, 256> tabla() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> TABLA = tabla();

}  // namespace

std::uint32_t crc32(std::string_view datos) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : datos) c = TABLA[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

}  // namespace sanabase
