/*
 * Simulates users who keep writing to a database while a test works on it. Each session is a
 * thread that attaches with the raw Firebird client, inserts rows one per transaction, detaches
 * and starts again; a refused attachment is retried after a pause. Ids are recorded under a mutex
 * once their commit succeeds, and filas_faltantes later compares such a list with the table.
 * Threads run from construction until detener sets the stop flag and joins them.
 */
#include "sesiones_erp.h"

#include <firebird/Interface.h>
#include <ibase.h>

#include <set>

#include "fb_fixture.h"

namespace sanabase::test {

namespace {

using namespace Firebird;

IMaster* maestro() {
  static IMaster* const m = fb_get_master_interface();
  return m;
}

// One attachment of the raw client: the sessions must not share the program's own connection
// layer, whose profiles the test changes meanwhile.
class Adjunto {
 public:
  // A destructor does not run when its constructor throws, so the failure paths free the builder
  // and the status by hand and rethrow.
  Adjunto(const std::string& ruta, const UsuarioErp& u) : estado_(maestro()->getStatus()) {
    IXpbBuilder* dpb = maestro()->getUtilInterface()->getXpbBuilder(&estado_, IXpbBuilder::DPB, nullptr, 0);
    try {
      dpb->insertString(&estado_, isc_dpb_user_name, u.user.c_str());
      dpb->insertString(&estado_, isc_dpb_password, u.password.c_str());
      IProvider* proveedor = maestro()->getDispatcher();
      try {
        adjunto_ = proveedor->attachDatabase(&estado_, ("127.0.0.1:" + ruta).c_str(),
                                             dpb->getBufferLength(&estado_), dpb->getBuffer(&estado_));
      } catch (...) {
        proveedor->release();
        throw;
      }
      proveedor->release();
    } catch (...) {
      dpb->dispose();
      estado_.dispose();
      throw;
    }
    dpb->dispose();
  }
  ~Adjunto() {
    if (adjunto_ != nullptr) {
      try {
        // A successful detach also releases the interface, so release is called only after a
        // failed one.
        adjunto_->detach(&estado_);
      } catch (...) {
        adjunto_->release();
      }
    }
    estado_.dispose();
  }
  // One row in its own transaction; false when the server did not confirm the commit.
  bool insertar(std::int64_t id) {
    ITransaction* tra = nullptr;
    try {
      tra = adjunto_->startTransaction(&estado_, 0, nullptr);
      const std::string sql = "INSERT INTO DATOS (ID, TEXTO) VALUES (" + std::to_string(id) + ", 'erp')";
      adjunto_->execute(&estado_, tra, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
      tra->commit(&estado_);
      return true;
    } catch (const FbException&) {
      // A successful commit releases the transaction; this covers an insert or commit that failed
      // after the start worked.
      if (tra != nullptr) tra->release();
      return false;
    }
  }

 private:
  ThrowStatusWrapper estado_;
  IAttachment* adjunto_ = nullptr;
};

}  // namespace

UsuarioErp usuario_sysdba() {
  const auto cred = credenciales_sysdba();
  return {cred.user, cred.password};
}

UsuarioErp usuario_erp_comun(const std::string& ruta_fdb) {
  const UsuarioErp u{"ERP_PRUEBA", "erp-prueba"};
  // The account belongs to the server, not to the data file, so it can remain from an earlier
  // test; CREATE OR ALTER accepts that.
  ejecutar_sql(ruta_fdb, "CREATE OR ALTER USER ERP_PRUEBA PASSWORD 'erp-prueba'");
  ejecutar_sql(ruta_fdb, "GRANT ALL ON DATOS TO PUBLIC");
  return u;
}

SesionesErp::SesionesErp(const std::string& ruta_fdb, UsuarioErp usuario, std::int64_t primer_id,
                         Ajustes ajustes)
    : ruta_(ruta_fdb), usuario_(std::move(usuario)), primer_id_(primer_id), ajustes_(ajustes) {
  for (int i = 0; i < ajustes_.sesiones; ++i) hilos_.emplace_back([this, i] { sesion(i); });
}

SesionesErp::~SesionesErp() {
  detener();
}

// Can be called twice, as happens when a test stops the sessions before the destructor does:
// joined threads are skipped. A sleeping session sees the flag only when its pause ends.
void SesionesErp::detener() {
  parar_ = true;
  for (auto& h : hilos_) {
    if (h.joinable()) h.join();
  }
}

std::vector<std::int64_t> SesionesErp::confirmadas() const {
  std::lock_guard<std::mutex> l(mutex_);
  return confirmadas_;
}

void SesionesErp::sesion(int numero) {
  // Each session has its own block of a million ids: with primer_id 5000, session 2 starts at
  // 2005000. The counter also advances after a failed insert, so a session never retries an id.
  std::int64_t siguiente = primer_id_ + static_cast<std::int64_t>(numero) * 1000000;
  while (!parar_) {
    try {
      Adjunto a(ruta_, usuario_);
      ++conexiones_;
      const auto hasta = std::chrono::steady_clock::now() + ajustes_.permanencia;
      while (!parar_ && std::chrono::steady_clock::now() < hasta) {
        const std::int64_t id = siguiente++;
        if (a.insertar(id)) {
          std::lock_guard<std::mutex> l(mutex_);
          confirmadas_.push_back(id);
        }
        std::this_thread::sleep_for(ajustes_.entre_filas);
      }
      // Reached only after a completed stay, so even with una_vez a refused attachment is retried.
      if (ajustes_.una_vez) return;
    } catch (const FbException&) {
      std::this_thread::sleep_for(ajustes_.reintento);
    }
  }
}

std::vector<std::int64_t> filas_faltantes(const std::string& ruta_fdb, const std::vector<std::int64_t>& ids) {
  Conexion c = conectar_prueba(ruta_fdb);
  auto cursor = c.cursor();
  cursor.ejecutar("SELECT ID FROM DATOS WHERE TEXTO = 'erp'");
  std::set<std::int64_t> presentes;
  while (auto fila = cursor.siguiente()) presentes.insert(std::stoll(fila->at(0).value()));
  c.commit_y_cerrar();
  std::vector<std::int64_t> faltan;
  for (std::int64_t id : ids) {
    if (presentes.count(id) == 0) faltan.push_back(id);
  }
  return faltan;
}

}  // namespace sanabase::test
