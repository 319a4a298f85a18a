/*
 * Keeps threads attaching to a company's database and inserting rows while its files may be
 * swapped, then checks that no session reached another database and no confirmed row was lost.
 * Each thread records what the database says of itself on arrival and the ids whose commit
 * returned, in lists guarded by one mutex. balance_empresas compares those records with the
 * databases found in the folders, and cada_sesion_en_su_empresa turns the totals into test
 * expectations. Rows are told apart by their text, which names the company of the session that
 * wrote them.
 */
#include "sesiones_erp.h"

#include <gtest/gtest.h>
#include <ibase.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "empresa/rutas_empresa.h"
#include "fb_fixture.h"
#include "firebird/firebird.h"

namespace sanabase::test {

namespace fs = std::filesystem;

namespace {

// UTC time of day with milliseconds, such as 07:05:09.042. It uses gmtime_r because several
// session threads call it at once, and gmtime shares one static buffer.
std::string hora_actual() {
  const auto ahora = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(ahora);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(ahora.time_since_epoch()).count() % 1000;
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char texto[32];
  std::snprintf(texto, sizeof texto, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms));
  return texto;
}

// The path as the server names a database it opened: absolute, links resolved.
std::string como_lo_nombra_el_servidor(const std::string& ruta) {
  std::error_code ec;
  // The weak form also accepts a path whose last parts do not exist, as when the file is being
  // renamed; on any other error the path stays as given.
  const fs::path p = fs::weakly_canonical(ruta, ec);
  return ec ? ruta : p.string();
}

// The company whose files these are: the name without the cycle's endings (ACME for ACME.fdb,
// ACME_ANT_TEMP_ZTS.fdb or .ACME_RESTAURADA_TEMP_ZTS.{ciclo}.fdb).
std::string empresa_del_archivo(const std::string& ruta) {
  // For .ACME_RESTAURADA_TEMP_ZTS.12_3.fdb the steps give .ACME_RESTAURADA_TEMP_ZTS.12_3, then
  // ACME_RESTAURADA_TEMP_ZTS once the leading dot and the cycle are gone, then ACME.
  std::string n = fs::path(ruta).filename().string();
  if (n.size() > 4 && n.compare(n.size() - 4, 4, ".fdb") == 0) n.resize(n.size() - 4);
  if (!n.empty() && n[0] == '.') {
    n.erase(0, 1);
    const auto punto = n.find('.');
    if (punto != std::string::npos) n.resize(punto);
  }
  for (const std::string fin : {POSTFIJO_ANT_TEMP, POSTFIJO_RESTAURADA}) {
    // The strict size comparison leaves a name that consists of the ending alone as it is, so the
    // result does not become empty here.
    if (n.size() > fin.size() && n.compare(n.size() - fin.size(), fin.size(), fin) == 0) {
      n.resize(n.size() - fin.size());
    }
  }
  return n;
}

// One attachment through the server on the client's RAII layer, not on the connections of the
// program's profiles, which the tests change meanwhile.
class Adjunto {
 public:
  Adjunto(const std::string& ruta, const UsuarioErp& u) {
    fb::Constructor dpb(Firebird::IXpbBuilder::DPB);
    fb::Status st;
    dpb->insertString(&st, isc_dpb_user_name, u.user.c_str());
    dpb->insertString(&st, isc_dpb_password, u.password.c_str());
    adjunto_ = fb::adjuntar("127.0.0.1:" + ruta, dpb);
  }
  // Which company's database this attachment reached, as the database itself says.
  Llegada llegada() {
    fb::Status st;
    fb::Transaccion tra(adjunto_->startTransaction(&st, 0, nullptr));
    // The casts make both columns VARCHAR, the layout that varchar() decodes, and NONE avoids a
    // character set conversion. MON$DATABASE has a single row, so the join yields one row for each
    // row of IDENTIDAD.
    const char* const sql =
        "SELECT CAST(I.EMPRESA AS VARCHAR(100) CHARACTER SET NONE), "
        "CAST(M.MON$DATABASE_NAME AS VARCHAR(1000) CHARACTER SET NONE) FROM IDENTIDAD I CROSS JOIN "
        "MON$DATABASE M";
    fb::Sentencia sentencia(
        adjunto_->prepare(&st, tra.get(), 0, sql, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA));
    fb::Metadata meta(sentencia->getOutputMetadata(&st));
    fb::Resultado cursor(sentencia->openCursor(&st, tra.get(), nullptr, nullptr, meta.get(), 0));
    std::vector<unsigned char> mensaje(meta->getMessageLength(&st));
    Llegada l;
    l.hora = hora_actual();
    // With no row in IDENTIDAD both fields stay empty, and the balance then reports the arrival as
    // one at another company.
    if (cursor->fetchNext(&st, mensaje.data()) == Firebird::IStatus::RESULT_OK) {
      l.empresa = varchar(meta, mensaje, 0);
      l.nombre_bd = varchar(meta, mensaje, 1);
    }
    // The cursor lives inside the transaction, so it is ended before the commit.
    cursor.terminar();
    fb::commit(tra);
    return l;
  }
  // One row in its own transaction; false when the server did not confirm the commit.
  bool insertar(std::int64_t id, const std::string& texto) {
    // False means unknown rather than absent: if the connection broke after the server committed,
    // the row is there all the same. Only a true result may therefore be counted on later.
    try {
      fb::Status st;
      fb::Transaccion tra(adjunto_->startTransaction(&st, 0, nullptr));
      const std::string sql =
          "INSERT INTO DATOS (ID, TEXTO) VALUES (" + std::to_string(id) + ", '" + texto + "')";
      adjunto_->execute(&st, tra.get(), 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
      fb::commit(tra);
      return true;
    } catch (const fb::Error&) {
      return false;
    }
  }

 private:
  // Decodes one column of a fetched message: a nonzero null indicator gives an empty string,
  // otherwise a two-byte length precedes the characters. A length of 4 followed by A, C, M, E
  // gives ACME.
  static std::string varchar(const fb::Metadata& meta, const std::vector<unsigned char>& m, unsigned i) {
    fb::Status st;
    if (*reinterpret_cast<const short*>(&m[meta->getNullOffset(&st, i)]) != 0) return "";
    const unsigned char* p = &m[meta->getOffset(&st, i)];
    const auto largo = *reinterpret_cast<const unsigned short*>(p);
    return std::string(reinterpret_cast<const char*>(p + 2), largo);
  }

  fb::Adjunto adjunto_;
};

// Up to this many findings of a kind are described; the rest are counted.
constexpr std::size_t kDescritas = 20;

// The count goes up even when the text is dropped: 25 findings leave 20 descriptions and a count
// of 25.
void anotar(std::vector<std::string>& lista, std::int64_t& cuenta, std::string texto) {
  if (lista.size() < kDescritas) lista.push_back(std::move(texto));
  ++cuenta;
}

}  // namespace

std::string texto_de_fila(const std::string& empresa) {
  return "erp " + empresa;
}

UsuarioErp usuario_sysdba() {
  const auto cred = credenciales_sysdba();
  return {cred.user, cred.password};
}

// Can be called again for the same or another database, because CREATE OR ALTER accepts an
// existing user. The grant on IDENTIDAD is needed as much as the one on DATOS: a session reads
// that table before it inserts anything.
UsuarioErp usuario_erp_comun(const std::string& ruta_fdb) {
  const UsuarioErp u{"ERP_PRUEBA", "erp-prueba"};
  ejecutar_sql(ruta_fdb, "CREATE OR ALTER USER ERP_PRUEBA PASSWORD 'erp-prueba'");
  ejecutar_sql(ruta_fdb, "GRANT ALL ON DATOS TO PUBLIC");
  ejecutar_sql(ruta_fdb, "GRANT SELECT ON IDENTIDAD TO PUBLIC");
  return u;
}

SesionesErp::SesionesErp(const std::string& ruta_fdb, UsuarioErp usuario, std::int64_t primer_id,
                         Ajustes ajustes)
    : ruta_(ruta_fdb),
      empresa_(empresa_del_archivo(ruta_fdb)),
      usuario_(std::move(usuario)),
      primer_id_(primer_id),
      ajustes_(ajustes) {
  // The threads start in the constructor's body, when all members they use already exist. The
  // index is captured by value because the loop changes it while they run.
  for (int i = 0; i < ajustes_.sesiones; ++i) hilos_.emplace_back([this, i] { sesion(i); });
}

SesionesErp::~SesionesErp() {
  detener();
}

// May be called more than once, and the destructor calls it too: threads already joined are
// skipped. It returns after each thread has finished its current step or sleep, and from then on
// the recorded lists no longer change.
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

std::vector<Llegada> SesionesErp::llegadas() const {
  std::lock_guard<std::mutex> l(mutex_);
  return llegadas_;
}

void SesionesErp::sesion(int numero) {
  // Each session has its own block of a million ids: with a first id of 5000000, session 2 starts
  // at 7000000. The counter lives outside the loop so that a new attachment continues the
  // numbering instead of repeating ids.
  std::int64_t siguiente = primer_id_ + static_cast<std::int64_t>(numero) * 1000000;
  const std::string texto = texto_de_fila(empresa_);
  // The fixed seed gives a session the same sequence of pauses in each run.
  std::minstd_rand azar(static_cast<unsigned>(primer_id_ + numero));
  const auto desde = ajustes_.entre_filas.count();
  // The distribution requires an upper bound no lower than the first. With entre_filas at 50 and
  // entre_filas_hasta at 0, both bounds are 50 and the pause is constant.
  const auto hasta = std::max(desde, ajustes_.entre_filas_hasta.count());
  std::uniform_int_distribution<long> pausa(desde, hasta);
  const auto ausentes = [this] { return ajustes_.ausentes && ajustes_.ausentes(); };
  // Counts a session from before it attaches until after it detached.
  struct EnCurso {
    std::atomic<int>& n;
    explicit EnCurso(std::atomic<int>& x) : n(x) { ++n; }
    ~EnCurso() { --n; }
  };
  while (!parar_) {
    if (ausentes()) {
      std::this_thread::sleep_for(ajustes_.reintento);
      continue;
    }
    try {
      // Must stand before the attachment: locals are destroyed in reverse order, so the count
      // drops only after the detach, also when an exception leaves the block.
      const EnCurso en_curso(en_curso_);
      // Asked again once counted: whoever waits for no session to be attached cannot miss this one.
      if (ausentes()) continue;
      Adjunto a(ruta_, usuario_);
      // Read before anything is written: a session that reached another database must show it.
      const Llegada llegada = a.llegada();
      {
        std::lock_guard<std::mutex> l(mutex_);
        llegadas_.push_back(llegada);
      }
      ++conexiones_;
      const auto fin = std::chrono::steady_clock::now() + ajustes_.permanencia;
      while (!parar_ && std::chrono::steady_clock::now() < fin && !ausentes()) {
        // The id is used up even when the insert fails, since that row may exist after all and a
        // second try could duplicate it. A failed insert does not end the session; it goes on with
        // the next id.
        const std::int64_t id = siguiente++;
        if (a.insertar(id, texto)) {
          std::lock_guard<std::mutex> l(mutex_);
          confirmadas_.push_back(id);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pausa(azar)));
      }
      // Reached only after a full stay, so a session meant to run once still retries an attachment
      // that failed.
      if (ajustes_.una_vez) return;
    } catch (const fb::Error&) {
      // A failed attachment or arrival read comes here and is tried again after the pause. It
      // leaves no arrival and does not raise conexiones_.
      std::this_thread::sleep_for(ajustes_.reintento);
    }
  }
}

// Returns the missing ids in the order given. It checks presence by id alone, whichever company
// the row's text names.
std::vector<std::int64_t> filas_faltantes(const std::string& ruta_fdb, const std::vector<std::int64_t>& ids) {
  Conexion c = conectar_prueba(ruta_fdb);
  auto cursor = c.cursor();
  cursor.ejecutar("SELECT ID FROM DATOS WHERE TEXTO STARTING WITH 'erp'");
  std::set<std::int64_t> presentes;
  while (auto fila = cursor.siguiente()) presentes.insert(std::stoll(fila->at(0).value()));
  c.commit_y_cerrar();
  std::vector<std::int64_t> faltan;
  for (std::int64_t id : ids) {
    if (presentes.count(id) == 0) faltan.push_back(id);
  }
  return faltan;
}

namespace {

// A database of a data folder as the check reads it: its company and the sessions' rows in it.
struct Contenido {
  std::string empresa;
  bool en_servicio = false;
  std::map<std::int64_t, std::string> filas;  // id -> text, rows of sessions only
};

Contenido leer_contenido(const std::string& ruta) {
  Contenido c;
  Conexion conexion = conectar_prueba(ruta);
  auto cursor = conexion.cursor();
  cursor.ejecutar("SELECT EMPRESA FROM IDENTIDAD");
  if (auto fila = cursor.primera()) c.empresa = fila->at(0).value_or("");
  cursor.ejecutar("SELECT MON$SHUTDOWN_MODE FROM MON$DATABASE");
  // SYSDBA can attach to a database that is shut down, so a successful connection proves nothing;
  // mode 0 is normal service.
  c.en_servicio = cursor.primera().value().at(0) == Valor("0");
  cursor.ejecutar("SELECT ID, TEXTO FROM DATOS WHERE TEXTO STARTING WITH 'erp '");
  while (auto fila = cursor.siguiente()) c.filas[std::stoll(fila->at(0).value())] = fila->at(1).value_or("");
  conexion.commit_y_cerrar();
  return c;
}

// The time is left out when it is empty, as in arrivals read from the wrapper's record, which
// carry none.
std::string describir(const Llegada& l) {
  return (l.hora.empty() ? "" : "a las " + l.hora + ", ") + "la tabla IDENTIDAD dice " +
         (l.empresa.empty() ? std::string("(nada)") : l.empresa) + " y MON$DATABASE_NAME es " + l.nombre_bd;
}

}  // namespace

// Stop the sessions before calling this: the databases are read before the confirmed ids, so a row
// confirmed in between would count as lost.
BalanceEmpresas balance_empresas(const std::vector<const SesionesErp*>& sesiones,
                                 const std::vector<std::string>& carpetas,
                                 const std::vector<LlegadaEsperada>& otras) {
  BalanceEmpresas b;
  std::set<std::string> todas(carpetas.begin(), carpetas.end());
  std::vector<LlegadaEsperada> llegadas = otras;
  for (const SesionesErp* s : sesiones) {
    todas.insert(fs::path(s->ruta()).parent_path().string());
    for (const Llegada& l : s->llegadas()) llegadas.push_back({s->empresa(), s->ruta(), l});
  }
  for (const LlegadaEsperada& e : llegadas) {
    ++b.sesiones;
    // The company is compared first, so an arrival counts under one heading at most; the file name
    // matters only when the company is right, as with an older copy of the same database.
    if (e.llegada.empresa != e.empresa) {
      anotar(b.ajenas, b.sesiones_ajenas,
             "una sesión de " + e.empresa + " que se conectó a " + e.ruta +
                 " llegó a otra empresa: " + describir(e.llegada));
    } else if (e.llegada.nombre_bd != como_lo_nombra_el_servidor(e.ruta)) {
      anotar(b.ajenas, b.sesiones_otro_archivo,
             "una sesión de " + e.empresa + " que se conectó a " + e.ruta +
                 " llegó a otro archivo: " + describir(e.llegada));
    }
  }

  // Every database of the folders, by the company its own table names.
  std::map<std::string, Contenido> contenidos;
  for (const std::string& carpeta : todas) {
    for (const auto& entrada : fs::directory_iterator(carpeta)) {
      const std::string ruta = entrada.path().string();
      // Hidden files of a cycle are read too, since their names also end in .fdb; subfolders are
      // not entered.
      if (!entrada.is_regular_file() || entrada.path().extension() != ".fdb") continue;
      // A company's reserve is an empty file that nobody may open, never a database.
      const std::string nombre = entrada.path().filename().string();
      // 16 is the length of the ending _RESERVA_ZTS.fdb. A file with that name that is not empty
      // is still opened and checked.
      if (nombre.size() > 16 && nombre.compare(nombre.size() - 16, 16, "_RESERVA_ZTS.fdb") == 0 &&
          entrada.file_size() == 0)
        continue;
      try {
        // The right side is evaluated before the map is touched, so a file that fails to open
        // leaves no entry, and the sessions of that path then lose all their confirmed rows in the
        // balance.
        contenidos[ruta] = leer_contenido(ruta);
      } catch (const std::exception& e) {
        anotar(b.sin_abrir, b.archivos_sin_abrir, ruta + ": " + e.what());
      }
    }
  }
  std::set<std::pair<std::string, std::int64_t>> en_otra;
  for (const auto& [ruta, c] : contenidos) {
    for (const auto& [id, texto] : c.filas) {
      if (texto == "erp" || texto == texto_de_fila(c.empresa)) continue;
      // A misplaced row found in both a database and its copy counts once, because the key is text
      // and id; the descriptions still name each place, up to the limit.
      if (en_otra.insert({texto, id}).second) ++b.filas_en_otra;
      if (b.en_otra.size() < kDescritas) {
        b.en_otra.push_back("la fila " + std::to_string(id) + " (" + texto + ") está en " + ruta +
                            ", base de datos de " + c.empresa);
      }
    }
  }
  for (const SesionesErp* s : sesiones) {
    const auto confirmadas = s->confirmadas();
    b.confirmadas += static_cast<std::int64_t>(confirmadas.size());
    // Looks the path up by its exact text; the sessions' own parent folders were added above so
    // that their files are among those read.
    const auto c = contenidos.find(s->ruta());
    if (c == contenidos.end()) {
      b.filas_perdidas += static_cast<std::int64_t>(confirmadas.size());
      continue;
    }
    // No continue here: the rows of a database out of service are still checked.
    if (!c->second.en_servicio) anotar(b.fuera_de_servicio, b.empresas_fuera_de_servicio, s->ruta());
    if (c->second.empresa != s->empresa()) {
      // The company's name holds another company's database: the company's own rows are not in service.
      b.filas_perdidas += static_cast<std::int64_t>(confirmadas.size());
      // One description stands for all the rows, which were added to the count in bulk, so anotar
      // is not used.
      b.perdidas.push_back("el archivo " + s->ruta() + " es la base de datos de " + c->second.empresa);
      continue;
    }
    const std::string texto = texto_de_fila(s->empresa());
    for (std::int64_t id : confirmadas) {
      const auto fila = c->second.filas.find(id);
      // The text has to match as well: the same id written by another company's session does not
      // make up for the lost row.
      if (fila == c->second.filas.end() || fila->second != texto) {
        anotar(b.perdidas, b.filas_perdidas,
               "la fila " + std::to_string(id) + " que confirmó una sesión de " + s->empresa() +
                   " no está en " + s->ruta());
      }
    }
  }
  return b;
}

void cada_sesion_en_su_empresa(const std::vector<const SesionesErp*>& sesiones,
                               const std::vector<std::string>& carpetas,
                               const std::vector<LlegadaEsperada>& otras) {
  const BalanceEmpresas b = balance_empresas(sesiones, carpetas, otras);
  auto listar = [](const std::vector<std::string>& lista) {
    std::string t;
    for (const auto& x : lista) t += "\n  " + x;
    return t;
  };
  // These are expectations rather than assertions, so one run reports every kind of failure. The
  // first adds two totals because both kinds share the list ajenas.
  EXPECT_EQ(b.sesiones_ajenas + b.sesiones_otro_archivo, 0)
      << "de " << b.sesiones << " conexiones:" << listar(b.ajenas);
  EXPECT_EQ(b.filas_perdidas, 0) << "de " << b.confirmadas << " filas confirmadas:" << listar(b.perdidas);
  EXPECT_EQ(b.filas_en_otra, 0) << listar(b.en_otra);
  EXPECT_EQ(b.empresas_fuera_de_servicio, 0) << listar(b.fuera_de_servicio);
  EXPECT_EQ(b.archivos_sin_abrir, 0) << listar(b.sin_abrir);
}

std::vector<LlegadaEsperada> llegadas_de_la_envoltura(const std::string& registro) {
  std::vector<LlegadaEsperada> llegadas;
  std::istringstream lineas(leer_si_existe(registro));
  std::string linea;
  while (std::getline(lineas, linea)) {
    std::istringstream campos(linea);
    std::string marca;
    LlegadaEsperada e;
    // Takes lines such as "llegada /d/ACME.fdb ACME /d/ACME.fdb" and skips those with another mark
    // or too few fields. Fields are split at blanks, so the paths must not contain any.
    if (campos >> marca >> e.ruta >> e.llegada.empresa >> e.llegada.nombre_bd && marca == "llegada") {
      // The expected company comes from the file name, the reached one from the database, which
      // keeps the two independent.
      e.empresa = empresa_del_archivo(e.ruta);
      llegadas.push_back(e);
    }
  }
  return llegadas;
}

}  // namespace sanabase::test
