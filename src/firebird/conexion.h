// Connections to the local Firebird server, with their cursors.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sanabase {

using Valor = std::optional<std::string>;  // null column = nullopt; numbers as decimal text
using Fila = std::vector<Valor>;           // columns in select-list order

namespace detalle {
struct EstadoConexion;
struct EstadoCursor;
}  // namespace detalle

// One statement at a time on a connection. Valid until its connection is committed or dropped.
class Cursor {
 public:
  Cursor(Cursor&&) noexcept;
  Cursor& operator=(Cursor&&) noexcept;
  ~Cursor();

  // Parameters are bound as text values; the server converts them to the parameter's type.
  // The same statement text run again reuses the prepared statement.
  void ejecutar(const std::string& sql, const std::vector<std::string>& parametros = {});
  // As above, where a parameter may be null.
  void ejecutar_valores(const std::string& sql, const std::vector<Valor>& parametros);
  // The next row, or nullopt at the end (and when the statement returns no rows).
  std::optional<Fila> siguiente();
  // The first row only; the result is closed afterwards.
  std::optional<Fila> primera();

 private:
  friend class Conexion;
  explicit Cursor(std::shared_ptr<detalle::EstadoCursor> estado);
  std::shared_ptr<detalle::EstadoCursor> estado_;
};

// One attachment with its default transaction. Move-only; the destructor rolls back and detaches
// quietly when the connection is still open.
struct DestinoConexion;

class Conexion {
 public:
  Conexion(Conexion&&) noexcept;
  Conexion& operator=(Conexion&&) noexcept;
  ~Conexion();

  // Several cursors on one connection are allowed.
  Cursor cursor();
  // Commits the default transaction and detaches; a failure is raised.
  void commit_y_cerrar();
  bool abierta() const;

 private:
  friend Conexion conectar_a(const DestinoConexion& destino);
  explicit Conexion(std::shared_ptr<detalle::EstadoConexion> estado);
  std::shared_ptr<detalle::EstadoConexion> estado_;
};

// Opens a new attachment for a database profile: TCP to the profile's server, its user and
// password, charset NONE, no role. A client failure is raised with the client's own text.
Conexion conectar(const std::string& nombre_perfil);

// What a profile stands for, resolved on the calling thread (a cycle's profiles are its thread's),
// so that conectar_a may attach on another. `segundos_conexion`, when not 0, bounds the client's
// connect to the server.
struct DestinoConexion {
  std::string cadena, user, password, charset;
  unsigned segundos_conexion = 0;
};
DestinoConexion destino_de(const std::string& nombre_perfil);
Conexion conectar_a(const DestinoConexion& destino);

}  // namespace sanabase
