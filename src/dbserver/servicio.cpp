/*
 * Asks the Firebird server on this machine, through its service manager, which database files it
 * has open, and repeats the question until a given set of files is released or a time limit
 * passes. Paths are compared as exact strings, so the wait depends on looking for each file under
 * the spelling the server uses. A failed question is not taken as "nothing open": the exception
 * passes through the wait to its caller.
 */
#include "dbserver/servicio.h"

#include <ibase.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "dbserver/firebird.h"
#include "sanabase/run_state.h"
#include "sanabase/senales.h"

namespace sanabase {

namespace {

constexpr const char* FALLO =
    "No fue posible consultar al servidor Firebird qué bases de datos tiene abiertas: ";

int entero(const unsigned char* p, short largo) {
  return static_cast<int>(isc_portable_integer(p, largo));
}

}  // namespace

std::vector<std::string> bases_en_uso_por_servidor() {
  try {
    fb::Status st;
    fb::Constructor spb(Firebird::IXpbBuilder::SPB_ATTACH, st);
    spb->insertString(&st, isc_spb_user_name, estado().db_user.c_str());
    spb->insertString(&st, isc_spb_password, estado().db_pass.c_str());
    // The buffer belongs to `spb`, which must therefore live until the attach has read it.
    const unsigned largo = spb->getBufferLength(&st);
    const unsigned char* buffer = spb->getBuffer(&st);
    st.comprobar();

    fb::Ref<Firebird::IProvider> proveedor(fb::master()->getDispatcher());
    fb::Servicio servicio(proveedor->attachServiceManager(&st, "127.0.0.1:service_mgr", largo, buffer));
    // Comes before the status check, so it runs whether or not the attach succeeded.
    retomar_senales();
    st.comprobar();

    const unsigned char pedir[] = {isc_info_svc_svr_db_info};
    unsigned char respuesta[16384] = {};
    servicio->query(&st, 0, nullptr, sizeof pedir, pedir, sizeof respuesta, respuesta);
    st.comprobar();
    servicio.terminar();

    std::vector<std::string> bases;
    const unsigned char* p = respuesta;
    const unsigned char* fin = respuesta + sizeof respuesta;
    if (*p++ != isc_info_svc_svr_db_info) throw std::runtime_error("respuesta inesperada del servidor");
    // Either end marker stops the walk. An item that is not known here, isc_info_truncated
    // included, ends in the exception below.
    while (p < fin && *p != isc_info_flag_end && *p != isc_info_end) {
      const unsigned char item = *p++;
      if ((item == isc_spb_num_att || item == isc_spb_num_db) && fin - p >= 4) {
        p += 4;
      } else if (item == isc_spb_dbname && fin - p >= 2) {
        // A path comes as a two-byte length, low byte first, and then its bytes with no
        // terminator: 05 00 means that the next five bytes are the path.
        const auto n = static_cast<std::size_t>(entero(p, 2));
        p += 2;
        if (static_cast<std::size_t>(fin - p) < n)
          throw std::runtime_error("respuesta truncada del servidor");
        bases.emplace_back(reinterpret_cast<const char*>(p), n);
        p += n;
      } else {
        throw std::runtime_error("respuesta inesperada del servidor");
      }
    }
    return bases;
  } catch (const std::exception& e) {
    throw std::runtime_error(FALLO + std::string(e.what()));
  }
}

// The server is asked at least once, even with a limit of zero, and the limit is looked at only
// after an answer; a last answer without the files therefore still gives true.
bool esperar_bases_libres(const std::vector<std::string>& rutas, std::chrono::milliseconds limite) {
  // The server names a database by the path it resolved, so compare resolved folders too.
  std::vector<std::string> buscadas;
  for (const std::string& r : rutas) {
    buscadas.push_back(r);
    std::error_code ec;
    auto carpeta = std::filesystem::canonical(std::filesystem::path(r).parent_path(), ec);
    // Only the folder is resolved, so the file itself need not exist. If /datos links to
    // /srv/datos, /datos/A.fdb is also looked for as /srv/datos/A.fdb; a folder that cannot be
    // resolved leaves just the path as given.
    if (!ec) buscadas.push_back((carpeta / std::filesystem::path(r).filename()).string());
  }
  const auto hasta = std::chrono::steady_clock::now() + limite;
  for (;;) {
    auto abiertas = bases_en_uso_por_servidor();
    bool alguna = std::any_of(buscadas.begin(), buscadas.end(), [&](const std::string& r) {
      return std::find(abiertas.begin(), abiertas.end(), r) != abiertas.end();
    });
    if (!alguna) return true;
    if (std::chrono::steady_clock::now() >= hasta) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace sanabase
