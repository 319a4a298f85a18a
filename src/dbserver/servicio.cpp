#include "dbserver/servicio.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "sanabase/run_state.h"
#include "sanabase/senales.h"

namespace sanabase {

namespace {

using ThrowStatus = Firebird::ThrowStatusWrapper;

std::string texto_estado(Firebird::IMaster* master, const Firebird::FbException& e) {
  char buf[1024];
  master->getUtilInterface()->formatStatus(buf, sizeof buf, e.getStatus());
  return buf;
}

template <typename T>
struct Liberar {
  void operator()(T* p) const {
    if (p) p->release();
  }
};

struct ServiceGuard {
  Firebird::IService* svc = nullptr;
  ~ServiceGuard() {
    if (svc) {
      // detach() frees the interface on success; release() covers a failed detach.
      Firebird::IStatus* st = Firebird::fb_get_master_interface()->getStatus();
      ThrowStatus ws(st);
      try {
        svc->detach(&ws);
      } catch (const Firebird::FbException&) {
        svc->release();
      }
      st->dispose();
    }
  }
};

int leer_entero(const unsigned char* p, unsigned largo) {
  return static_cast<int>(isc_portable_integer(p, static_cast<short>(largo)));
}

}  // namespace

std::vector<std::string> bases_en_uso_por_servidor() {
  Firebird::IMaster* master = Firebird::fb_get_master_interface();
  Firebird::IStatus* st = master->getStatus();
  ThrowStatus status(st);
  std::vector<std::string> bases;
  try {
    Firebird::IUtil* util = master->getUtilInterface();
    std::unique_ptr<Firebird::IXpbBuilder, void (*)(Firebird::IXpbBuilder*)> spb(
        util->getXpbBuilder(&status, Firebird::IXpbBuilder::SPB_ATTACH, nullptr, 0),
        [](Firebird::IXpbBuilder* b) { b->dispose(); });
    spb->insertString(&status, isc_spb_user_name, estado().db_user.c_str());
    spb->insertString(&status, isc_spb_password, estado().db_pass.c_str());

    std::unique_ptr<Firebird::IProvider, Liberar<Firebird::IProvider>> proveedor(master->getDispatcher());
    ServiceGuard guard;
    try {
      guard.svc = proveedor->attachServiceManager(&status, "127.0.0.1:service_mgr",
                                                  spb->getBufferLength(&status), spb->getBuffer(&status));
    } catch (...) {
      retomar_senales();
      throw;
    }
    retomar_senales();

    const unsigned char pedir[] = {isc_info_svc_svr_db_info};
    unsigned char respuesta[16384];
    guard.svc->query(&status, 0, nullptr, sizeof pedir, pedir, sizeof respuesta, respuesta);

    const unsigned char* p = respuesta;
    const unsigned char* fin = respuesta + sizeof respuesta;
    if (*p++ != isc_info_svc_svr_db_info) throw std::runtime_error("respuesta inesperada");
    while (p < fin && *p != isc_info_flag_end && *p != isc_info_end) {
      unsigned char item = *p++;
      if (item == isc_spb_num_att || item == isc_spb_num_db) {
        if (fin - p < 4) break;
        (void)leer_entero(p, 4);
        p += 4;
      } else if (item == isc_spb_dbname) {
        if (fin - p < 2) break;
        unsigned largo = static_cast<unsigned>(leer_entero(p, 2));
        p += 2;
        if (static_cast<unsigned>(fin - p) < largo) break;
        bases.emplace_back(reinterpret_cast<const char*>(p), largo);
        p += largo;
      } else {
        throw std::runtime_error("respuesta inesperada");
      }
    }
  } catch (const Firebird::FbException& e) {
    std::string texto = texto_estado(master, e);
    st->dispose();
    throw std::runtime_error(
        "No fue posible consultar al servidor Firebird qué bases de datos tiene abiertas: " + texto);
  } catch (const std::runtime_error& e) {
    st->dispose();
    throw std::runtime_error(
        "No fue posible consultar al servidor Firebird qué bases de datos tiene abiertas: " +
        std::string(e.what()));
  }
  st->dispose();
  return bases;
}

bool esperar_bases_libres(const std::vector<std::string>& rutas, std::chrono::milliseconds limite) {
  // The server names a database by the path it resolved, so compare resolved folders too.
  std::vector<std::string> buscadas;
  for (const std::string& r : rutas) {
    buscadas.push_back(r);
    std::error_code ec;
    auto carpeta = std::filesystem::canonical(std::filesystem::path(r).parent_path(), ec);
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
