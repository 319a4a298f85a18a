// CRC-32 (the polynomial of zlib, gzip and PNG): enough to tell a torn write from a whole one.
#pragma once

#include <cstdint>
#include <string_view>

namespace sanabase {

std::uint32_t crc32(std::string_view datos);

}  // namespace sanabase
