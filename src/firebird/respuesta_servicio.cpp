#include "firebird/respuesta_servicio.h"

#include <ibase.h>

#include <stdexcept>

namespace sanabase {

std::optional<std::vector<std::string>> leer_bases_en_uso(const unsigned char* respuesta, std::size_t largo) {
  const unsigned char* p = respuesta;
  const unsigned char* const fin = respuesta + largo;
  if (p == fin) throw std::runtime_error("respuesta vacía del servidor");
  // The server writes isc_info_truncated where the next item did not fit, the first one included.
  if (*p == isc_info_truncated) return std::nullopt;
  if (*p++ != isc_info_svc_svr_db_info) throw std::runtime_error("respuesta inesperada del servidor");

  std::vector<std::string> bases;
  for (;;) {
    // An answer that fills the buffer without its end mark did not fit either.
    if (p == fin) return std::nullopt;
    const unsigned char item = *p++;
    if (item == isc_info_flag_end || item == isc_info_end) return bases;
    if (item == isc_info_truncated) return std::nullopt;
    if (item == isc_spb_num_att || item == isc_spb_num_db) {
      if (fin - p < 4) throw std::runtime_error("respuesta incompleta del servidor");
      p += 4;
    } else if (item == isc_spb_dbname) {
      if (fin - p < 2) throw std::runtime_error("respuesta incompleta del servidor");
      const auto n = static_cast<std::size_t>(isc_portable_integer(p, 2));
      p += 2;
      if (static_cast<std::size_t>(fin - p) < n)
        throw std::runtime_error("respuesta incompleta del servidor");
      bases.emplace_back(reinterpret_cast<const char*>(p), n);
      p += n;
    } else {
      throw std::runtime_error("respuesta inesperada del servidor");
    }
  }
}

}  // namespace sanabase
