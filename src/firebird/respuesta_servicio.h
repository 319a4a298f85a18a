// The service manager's answer to isc_info_svc_svr_db_info, read from its raw bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sanabase {

// The database paths the answer names; nullopt when the server marked it isc_info_truncated, so
// that the caller asks again with more room. A malformed answer fails with a std::runtime_error.
std::optional<std::vector<std::string>> leer_bases_en_uso(const unsigned char* respuesta, std::size_t largo);

}  // namespace sanabase
