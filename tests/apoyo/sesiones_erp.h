// ERP users as they behave in production: sessions that try to attach every few milliseconds all
// night, stay attached a few seconds and commit a row every 0.3 s. Right after each attachment a
// session reads which company's database it reached; every row whose commit the server confirmed
// is remembered and carries the session's company, so that a test can check that each one is in
// its company's database in service and in no other company's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

// What one attachment found right after it was made: the company that the database's table
// IDENTIDAD names and the server's own name for the database (MON$DATABASE_NAME).
struct Llegada {
  std::string empresa;
  std::string nombre_bd;
  std::string hora;  // when, UTC to the millisecond, to set beside a run's log
};

// The text of the rows that `empresa`'s sessions commit.
std::string texto_de_fila(const std::string& empresa);

class SesionesErp {
 public:
  struct Ajustes {
    int sesiones = 3;
    std::chrono::milliseconds reintento{5};
    std::chrono::milliseconds permanencia{2000};
    std::chrono::milliseconds entre_filas{300};
    // When above entre_filas, each pause between rows is drawn between the two.
    std::chrono::milliseconds entre_filas_hasta{0};
    // A session that leaves stops: one attachment only.
    bool una_vez = false;
    // While it says so, the sessions leave and stay away (the ERP closed for a moment).
    std::function<bool()> ausentes;
  };
  // Starts the sessions against `ruta_fdb` (through the server, as the ERP attaches); row ids start
  // at `primer_id`. Their company is the file's name (ACME for …/ACME.fdb).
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
  // What each successful attachment found, in order.
  std::vector<Llegada> llegadas() const;
  // How many attachments succeeded.
  int conexiones() const { return conexiones_; }
  // How many sessions are attached or attaching now.
  int en_curso() const { return en_curso_; }
  const std::string& ruta() const { return ruta_; }
  const std::string& empresa() const { return empresa_; }

 private:
  void sesion(int numero);

  std::string ruta_;
  std::string empresa_;
  UsuarioErp usuario_;
  std::int64_t primer_id_;
  Ajustes ajustes_;
  std::atomic<bool> parar_{false};
  std::atomic<int> conexiones_{0};
  std::atomic<int> en_curso_{0};
  mutable std::mutex mutex_;
  std::vector<std::int64_t> confirmadas_;
  std::vector<Llegada> llegadas_;
  std::vector<std::thread> hilos_;
};

// The ids of `ids` that table DATOS of `ruta_fdb` does not hold as rows of a session.
std::vector<std::int64_t> filas_faltantes(const std::string& ruta_fdb, const std::vector<std::int64_t>& ids);

// An attachment of a session that is not a SesionesErp (the fault wrapper's own), with what it
// was meant to reach.
struct LlegadaEsperada {
  std::string empresa;  // the session's company
  std::string ruta;     // the file it attached to
  Llegada llegada;
};

// What the sessions of some companies left behind, against the data folders' databases: counts,
// and the first findings of each kind described.
struct BalanceEmpresas {
  std::int64_t sesiones = 0;                    // attachments made
  std::int64_t sesiones_ajenas = 0;             // ... that reached another company's database
  std::int64_t sesiones_otro_archivo = 0;       // ... its own company's, but another file
  std::int64_t confirmadas = 0;                 // rows whose commit the server confirmed
  std::int64_t filas_perdidas = 0;              // ... missing from their company's database
  std::int64_t filas_en_otra = 0;               // rows standing in another company's database
  std::int64_t empresas_fuera_de_servicio = 0;  // a sessions' database not in normal service
  std::int64_t archivos_sin_abrir = 0;          // a database of the folders that could not be read
  std::vector<std::string> ajenas, perdidas, en_otra, fuera_de_servicio, sin_abrir;
};

// Sets every session's record against the databases: each attachment must have found its own
// company and its own file; each confirmed row must stand in its company's database, in normal
// service, with its company's text; no database of the sessions' data folders and of `carpetas`
// (every *.fdb there, archived and hidden ones too) may hold a row whose text names another company
// than its own table IDENTIDAD does. `otras` are further attachments to weigh.
BalanceEmpresas balance_empresas(const std::vector<const SesionesErp*>& sesiones,
                                 const std::vector<std::string>& carpetas = {},
                                 const std::vector<LlegadaEsperada>& otras = {});

// Fails the calling test on anything balance_empresas finds, naming each finding: the one call that
// checks an ERP-session test's companies.
void cada_sesion_en_su_empresa(const std::vector<const SesionesErp*>& sesiones,
                               const std::vector<std::string>& carpetas = {},
                               const std::vector<LlegadaEsperada>& otras = {});

// The attachments that the fault wrapper's SYSDBA session (sesion_sysdba_antes) recorded in its log.
std::vector<LlegadaEsperada> llegadas_de_la_envoltura(const std::string& registro);

}  // namespace sanabase::test
