#include "firebird/conexion.h"

#include <ibase.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ejecucion/mensajes.h"
#include "firebird/firebird.h"
#include "firebird/perfiles.h"
#include "util/archivos.h"
#include "util/error_sistema.h"

namespace sanabase {

namespace {

using namespace Firebird;

// Character set id of NONE: text parameters go as raw bytes and the server converts them.
constexpr unsigned CS_NONE = 0;
// Wide enough for any number, date or time shown as text.
constexpr unsigned LARGO_TEXTO_NUMERO = 64;
// The longest text the server takes in one parameter.
constexpr std::size_t LARGO_MAXIMO_PARAMETRO = 32765;

// The server resolves a relative path against its own folder; the program means its own.
std::string ruta_absoluta(const std::string& ruta) {
  if (ruta.empty() || ruta.front() == '/') return ruta;
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr) {
    throw std::runtime_error(texto_no_fue_posible("leer la carpeta actual", errno));
  }
  return std::string(buffer) + "/" + ruta;
}

}  // namespace

namespace detalle {

struct EstadoCursor;

// What a connection and its cursors share. Cursors hold it by shared_ptr, so it can outlive its
// Conexion, but by then the attachment has been released and exigir_abierta throws.
struct EstadoConexion {
  fb::Adjunto adjunto;
  fb::Transaccion transaccion;
  // Weak, because each cursor owns a share of this state: strong pointers here would form a cycle
  // and neither side would be freed.
  std::vector<std::weak_ptr<EstadoCursor>> cursores;

  bool abierta() const { return static_cast<bool>(adjunto); }
  void exigir_abierta() const {
    if (!abierta()) throw std::runtime_error("La conexión a la base de datos ya está cerrada.");
  }
  // Statements run in the default transaction, which the first statement starts.
  ITransaction* transaccion_activa() {
    exigir_abierta();
    if (!transaccion) {
      fb::Status st;
      // Zero length and a null pointer mean no parameter block, so the transaction gets Firebird's
      // default options.
      transaccion = fb::Transaccion(adjunto->startTransaction(&st, 0, nullptr));
    }
    return transaccion.get();
  }
  void soltar_cursores();
  // Goes from the dependent to what it depends on: statements and results, then the transaction,
  // then the attachment they all run on.
  void cerrar_en_silencio() {
    soltar_cursores();
    transaccion.soltar();
    adjunto.soltar();
  }
  ~EstadoConexion() { cerrar_en_silencio(); }
};

// Member order matters: destruction runs in reverse, so the result goes before its statement, and
// the statement before the share of the connection. Move assignment of a Cursor relies on this, as
// it drops the old state without calling soltar().
struct EstadoCursor {
  std::shared_ptr<EstadoConexion> conexion;
  std::string sql;
  fb::Sentencia sentencia;
  fb::Metadata salida;
  unsigned columnas = 0;
  std::vector<unsigned char> buffer_salida;
  fb::Resultado resultado;
  std::optional<Fila> pendiente;  // the single row of a statement without a cursor
  bool hay_pendiente = false;

  // Leaves the cursor usable while the connection is open: with the statement gone, the next
  // ejecutar prepares again, even for the same text.
  void soltar() {
    resultado.soltar();
    sentencia.soltar();
    salida.reset();
    sql.clear();
    hay_pendiente = false;
    pendiente.reset();
  }

  void preparar(const std::string& texto);
  void ejecutar(const std::string& texto, const std::vector<Valor>& parametros);
  Fila leer_fila();
  std::string leer_blob(const ISC_QUAD& id);
  std::optional<Fila> siguiente();
};

void EstadoConexion::soltar_cursores() {
  for (auto& debil : cursores) {
    if (auto cursor = debil.lock()) cursor->soltar();
  }
  cursores.clear();
}

void EstadoCursor::preparar(const std::string& texto) {
  soltar();
  ITransaction* tra = conexion->transaccion_activa();
  fb::Status st;
  // Length 0 tells the client that the text ends at its first zero byte.
  IStatement* s = conexion->adjunto->prepare(&st, tra, 0, texto.c_str(), SQL_DIALECT_V6,
                                             IStatement::PREPARE_PREFETCH_METADATA);
  sentencia = fb::Sentencia(s);

  fb::Metadata original(sentencia->getOutputMetadata(&st));
  columnas = original->getCount(&st);
  fb::ConstructorMetadata constructor(original->getBuilder(&st));
  // Every column other than text or blob comes back as text made by the server.
  for (unsigned i = 0; i < columnas; ++i) {
    // The lowest bit of a Firebird type code only says whether the column is nullable: 497 and 496
    // are both SQL_LONG, and clearing the bit lets one comparison cover both.
    unsigned tipo = original->getType(&st, i) & ~1u;
    if (tipo == SQL_TEXT || tipo == SQL_VARYING || tipo == SQL_BLOB) continue;
    // The added 1 marks the column as nullable, so that a null can still arrive after the
    // conversion to text.
    constructor->setType(&st, i, SQL_VARYING + 1);
    constructor->setSubType(&st, i, 0);
    constructor->setLength(&st, i, LARGO_TEXTO_NUMERO);
    constructor->setCharSet(&st, i, CS_NONE);
    constructor->setScale(&st, i, 0);
  }
  salida = fb::Metadata(constructor->getMetadata(&st));
  // One buffer serves every row of the statement; each fetch overwrites it.
  buffer_salida.assign(salida->getMessageLength(&st), 0);
  // Set last: if a step above throws, sql stays empty and the next run of this text prepares it
  // again instead of reusing a half-built state.
  sql = texto;
}

void EstadoCursor::ejecutar(const std::string& texto, const std::vector<Valor>& parametros) {
  conexion->exigir_abierta();
  // Rows left unread from the previous run are dropped before the statement is run again.
  resultado.soltar();
  hay_pendiente = false;
  pendiente.reset();
  if (!sentencia || sql != texto) preparar(texto);
  ITransaction* tra = conexion->transaccion_activa();

  fb::Status st;
  fb::Metadata entrada;
  std::vector<unsigned char> buffer_entrada;
  if (!parametros.empty()) {
    fb::ConstructorMetadata constructor(fb::master()->getMetadataBuilder(&st, parametros.size()));
    for (unsigned i = 0; i < parametros.size(); ++i) {
      const Valor& v = parametros[i];
      // The limit also keeps the size within the 16-bit length prefix, so the cast to ISC_USHORT
      // below loses nothing.
      if (v && v->size() > LARGO_MAXIMO_PARAMETRO) {
        throw std::runtime_error("El parámetro " + std::to_string(i + 1) + " mide " +
                                 std::to_string(v->size()) + " bytes; el máximo es " +
                                 std::to_string(LARGO_MAXIMO_PARAMETRO) + ".");
      }
      constructor->setType(&st, i, SQL_VARYING + 1);
      constructor->setSubType(&st, i, 0);
      // Null and empty values still declare one byte. The null indicator and a length prefix of 0
      // tell them apart in the buffer.
      constructor->setLength(&st, i, v && !v->empty() ? static_cast<unsigned>(v->size()) : 1u);
      constructor->setCharSet(&st, i, CS_NONE);
      constructor->setScale(&st, i, 0);
    }
    entrada = fb::Metadata(constructor->getMetadata(&st));
    buffer_entrada.assign(entrada->getMessageLength(&st), 0);
    for (unsigned i = 0; i < parametros.size(); ++i) {
      const Valor& v = parametros[i];
      unsigned desplazamiento = entrada->getOffset(&st, i);
      unsigned desplazamiento_nulo = entrada->getNullOffset(&st, i);
      // Firebird's null indicator: -1 for null, 0 for a value that is present.
      ISC_SHORT nulo = v ? 0 : -1;
      std::memcpy(&buffer_entrada[desplazamiento_nulo], &nulo, sizeof nulo);
      if (v) {
        // A varying value is a two-byte length followed by its bytes: "abc" takes five, the number
        // 3 and then the three letters.
        ISC_USHORT largo = static_cast<ISC_USHORT>(v->size());
        std::memcpy(&buffer_entrada[desplazamiento], &largo, sizeof largo);
        std::memcpy(&buffer_entrada[desplazamiento + sizeof largo], v->data(), v->size());
      }
    }
  }
  unsigned char* datos_entrada = buffer_entrada.empty() ? nullptr : buffer_entrada.data();

  unsigned banderas = sentencia->getFlags(&st);
  // A query that can return many rows opens a cursor and is fetched later by siguiente(). Any
  // other statement, such as EXECUTE PROCEDURE, runs to its end here and may leave one row, which
  // is decoded now and kept until it is asked for.
  if (banderas & IStatement::FLAG_HAS_CURSOR) {
    IResultSet* r = sentencia->openCursor(&st, tra, entrada.get(), datos_entrada, salida.get(), 0);
    resultado = fb::Resultado(r);
  } else {
    sentencia->execute(&st, tra, entrada.get(), datos_entrada, columnas ? salida.get() : nullptr,
                       columnas ? buffer_salida.data() : nullptr);
    if (columnas) {
      pendiente = leer_fila();
      hay_pendiente = true;
    }
  }
}

std::string EstadoCursor::leer_blob(const ISC_QUAD& id) {
  fb::Status st;
  // openBlob takes a pointer to a non-const id, hence the copy.
  ISC_QUAD copia = id;
  fb::Blob blob(conexion->adjunto->openBlob(&st, conexion->transaccion_activa(), &copia, 0, nullptr));
  std::string texto;
  char trozo[16384];
  for (;;) {
    unsigned leidos = 0;
    // A segment longer than the buffer comes in parts, each appended: 40000 bytes arrive as 16384,
    // 16384 and 7232. Only RESULT_NO_DATA ends the loop.
    int r = blob->getSegment(&st, sizeof trozo, trozo, &leidos);
    if (r == IStatus::RESULT_NO_DATA) break;
    texto.append(trozo, leidos);
  }
  blob.terminar();
  return texto;
}

// Decodes the output buffer by the offsets in salida. Values are copied into strings, so a row
// stays valid after the next fetch.
Fila EstadoCursor::leer_fila() {
  fb::Status st;
  Fila fila;
  fila.reserve(columnas);
  for (unsigned i = 0; i < columnas; ++i) {
    unsigned tipo = salida->getType(&st, i) & ~1u;
    unsigned desplazamiento = salida->getOffset(&st, i);
    unsigned desplazamiento_nulo = salida->getNullOffset(&st, i);
    unsigned largo = salida->getLength(&st, i);
    ISC_SHORT nulo;
    std::memcpy(&nulo, &buffer_salida[desplazamiento_nulo], sizeof nulo);
    const unsigned char* dato = &buffer_salida[desplazamiento];
    // Tested before the type, since the data bytes of a null column mean nothing; for a blob they
    // would be taken as an id to open.
    if (nulo) {
      fila.emplace_back(std::nullopt);
    } else if (tipo == SQL_VARYING) {
      ISC_USHORT n;
      std::memcpy(&n, dato, sizeof n);
      fila.emplace_back(std::string(reinterpret_cast<const char*>(dato) + sizeof n, n));
    } else if (tipo == SQL_TEXT) {
      // A CHAR column keeps its padding: "ab" in a single-byte CHAR(5) comes back with three
      // trailing blanks.
      fila.emplace_back(std::string(reinterpret_cast<const char*>(dato), largo));
    } else {
      // Only blobs reach this branch, because preparar turned the remaining types into
      // SQL_VARYING.
      ISC_QUAD id;
      std::memcpy(&id, dato, sizeof id);
      fila.emplace_back(leer_blob(id));
    }
  }
  return fila;
}

std::optional<Fila> EstadoCursor::siguiente() {
  conexion->exigir_abierta();
  // The kept row is handed out once; the flag is cleared first, so the next call goes on to the
  // result set check and finds none.
  if (hay_pendiente) {
    hay_pendiente = false;
    return std::exchange(pendiente, std::nullopt);
  }
  if (!resultado) return std::nullopt;
  fb::Status st;
  int r = resultado->fetchNext(&st, buffer_salida.data());
  if (r != IStatus::RESULT_OK) {
    resultado.terminar();
    return std::nullopt;
  }
  return leer_fila();
}

}  // namespace detalle

Cursor::Cursor(std::shared_ptr<detalle::EstadoCursor> estado) : estado_(std::move(estado)) {}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() {
  // A moved-from cursor has no state, hence the test.
  if (estado_) estado_->soltar();
}

void Cursor::ejecutar(const std::string& sql, const std::vector<std::string>& parametros) {
  // Each string becomes a present value, so an empty one is sent as empty text, not as null.
  ejecutar_valores(sql, std::vector<Valor>(parametros.begin(), parametros.end()));
}

void Cursor::ejecutar_valores(const std::string& sql, const std::vector<Valor>& parametros) {
  if (!estado_) throw std::runtime_error("El cursor ya no es válido.");
  estado_->ejecutar(sql, parametros);
}

std::optional<Fila> Cursor::siguiente() {
  if (!estado_) throw std::runtime_error("El cursor ya no es válido.");
  return estado_->siguiente();
}

std::optional<Fila> Cursor::primera() {
  // Throws if the cursor has no state, so the lines below can use estado_ without a test. The
  // statement stays prepared for another run.
  auto fila = siguiente();
  estado_->resultado.terminar();
  estado_->hay_pendiente = false;
  return fila;
}

Conexion::Conexion(std::shared_ptr<detalle::EstadoConexion> estado) : estado_(std::move(estado)) {}
Conexion::Conexion(Conexion&&) noexcept = default;
Conexion& Conexion::operator=(Conexion&& otra) noexcept {
  if (this != &otra) {
    // A cursor may still share the replaced connection's state; the attachment ends here all the same.
    if (estado_) estado_->cerrar_en_silencio();
    estado_ = std::move(otra.estado_);
  }
  return *this;
}
Conexion::~Conexion() {
  // Closes even while a Cursor still shares the state; waiting for the last share to go would keep
  // the attachment open as long as that cursor lives.
  if (estado_) estado_->cerrar_en_silencio();
}

bool Conexion::abierta() const {
  return estado_ && estado_->abierta();
}

Cursor Conexion::cursor() {
  if (!estado_) throw std::runtime_error("La conexión a la base de datos ya está cerrada.");
  estado_->exigir_abierta();
  auto cursor = std::make_shared<detalle::EstadoCursor>();
  cursor->conexion = estado_;
  // Drops entries of cursors already destroyed; otherwise a long-lived connection that makes many
  // cursors would grow this list without end.
  std::erase_if(estado_->cursores, [](const auto& debil) { return debil.expired(); });
  estado_->cursores.push_back(cursor);
  return Cursor(std::move(cursor));
}

void Conexion::commit_y_cerrar() {
  if (!estado_) throw std::runtime_error("La conexión a la base de datos ya está cerrada.");
  estado_->exigir_abierta();
  // Results and statements are released before the commit ends the transaction they ran in.
  estado_->soltar_cursores();
  try {
    fb::commit(estado_->transaccion);
  } catch (...) {
    // A failed commit still gives up the attachment, so the connection is closed either way and
    // the caller gets the commit's error.
    estado_->adjunto.soltar();
    throw;
  }
  estado_->adjunto.terminar();
}

DestinoConexion destino_de(const std::string& nombre_perfil) {
  const PerfilBD& bd = perfil_bd(nombre_perfil);
  const PerfilServidor& servidor = perfil_servidor(bd.server);
  if (bd.protocol != "inet") {
    throw std::runtime_error("El protocolo \"" + bd.protocol + "\" del perfil \"" + nombre_perfil +
                             "\" no está soportado.");
  }
  return {servidor.host + ":" + ruta_absoluta(bd.database), servidor.user, servidor.password, bd.charset, 0};
}

Conexion conectar_a(const DestinoConexion& destino) {
  fb::Status st;
  fb::Constructor dpb(IXpbBuilder::DPB);
  dpb->insertString(&st, isc_dpb_user_name, destino.user.c_str());
  dpb->insertString(&st, isc_dpb_password, destino.password.c_str());
  dpb->insertString(&st, isc_dpb_lc_ctype, destino.charset.c_str());
  if (destino.segundos_conexion > 0) {
    dpb->insertInt(&st, isc_dpb_connect_timeout, static_cast<int>(destino.segundos_conexion));
  }

  auto estado_conexion = std::make_shared<detalle::EstadoConexion>();
  estado_conexion->adjunto = fb::adjuntar(destino.cadena, dpb);
  return Conexion(std::move(estado_conexion));
}

Conexion conectar(const std::string& nombre_perfil) {
  const DestinoConexion destino = destino_de(nombre_perfil);
  try {
    return conectar_a(destino);
  } catch (const fb::Error& e) {
    // The client's three-line I/O error hides the one thing to fix: RUTA_CONEX names a folder
    // without the ERP's configuration database.
    const std::string& ruta = perfil_bd(nombre_perfil).database;
    if (nombre_perfil == "BDConfig" && e.tiene(isc_io_error) && !existe(ruta))
      throw std::runtime_error(mensaje_falta_bd_config(ruta_absoluta(ruta)));
    // Said first, in the program's words: the client's own text reads like a missing account.
    if (e.tiene(isc_login)) throw std::runtime_error(mensaje_login_rechazado() + " " + e.what());
    throw;
  }
}

}  // namespace sanabase
