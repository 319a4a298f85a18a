// ERP users as they behave in production: sessions that try to attach every few milliseconds all
// night, stay attached a few seconds and commit a row every 0.3 s. Every row whose commit the server
// confirmed is remembered, so that a test can check that each one is in the database in service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sanabase::test {

struct UsuarioErp {
  std::string user, password;
};

// An ordinary ERP account (not SYSDBA, not the owner) allowed to write table DATOS of `ruta_fdb`.
UsuarioErp usuario_erp_comun(const std::string& ruta_fdb);
UsuarioErp usuario_sysdba();

class SesionesErp {
 public:
  struct Ajustes {
    int sesiones = 3;
    std::chrono::milliseconds reintento{5};
    std::chrono::milliseconds permanencia{2000};
    std::chrono::milliseconds entre_filas{300};
    // A session that leaves stops: one attachment only.
    bool una_vez = false;
  };
  // Starts the sessions against `ruta_fdb` (through the server, as the ERP attaches); row ids start
  // at `primer_id`.
  SesionesErp(const std::string& ruta_fdb, UsuarioErp usuario, std::int64_t primer_id, Ajustes ajustes);
  SesionesErp(const std::string& ruta_fdb, UsuarioErp usuario, std::int64_t primer_id)
      : SesionesErp(ruta_fdb, std::move(usuario), primer_id, Ajustes{}) {}
  ~SesionesErp();
  SesionesErp(const SesionesErp&) = delete;
  SesionesErp& operator=(const SesionesErp&) = delete;

  // Stops every session (each detaches) and waits for them.
  void detener();
  // The ids whose commit the server confirmed.
  std::vector<std::int64_t> confirmadas() const;
  // How many attachments succeeded.
  int conexiones() const { return conexiones_; }

 private:
  void sesion(int numero);

  std::string ruta_;
  UsuarioErp usuario_;
  std::int64_t primer_id_;
  Ajustes ajustes_;
  std::atomic<bool> parar_{false};
  std::atomic<int> conexiones_{0};
  mutable std::mutex mutex_;
  std::vector<std::int64_t> confirmadas_;
  std::vector<std::thread> hilos_;
};

// The ids of `ids` that table DATOS of `ruta_fdb` does not hold.
std::vector<std::int64_t> filas_faltantes(const std::string& ruta_fdb, const std::vector<std::int64_t>& ids);

}  // namespace sanabase::test
