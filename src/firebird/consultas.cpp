#include "firebird/consultas.h"

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>

#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "ejecucion/textos_heredados.h"
#include "firebird/conexion.h"
#include "firebird/perfiles.h"
#include "util/texto.h"
#include "util/utf8.h"

namespace sanabase {

namespace {

// The name is a wide UTF-8 parameter of its own, so that the server converts it to the column's
// character set: a name longer than the column or with a character the column cannot hold (a "€"
// in ISO8859_1) fails that conversion, which only means that no row can hold it. That failure, an
// arithmetic exception, is caught here and nothing else is.
const char* const CONTAR_EMPRESA =
    "EXECUTE BLOCK (NOMBRE VARCHAR(8191) CHARACTER SET UTF8 = ?) RETURNS (CUENTA BIGINT) AS "
    "BEGIN "
    "  CUENTA = 0; "
    "  BEGIN "
    "    SELECT COUNT(*) FROM EMPRESAS WHERE NOMBRE_CORTO = :NOMBRE INTO :CUENTA; "
    "    WHEN GDSCODE arith_except DO CUENTA = 0; "
    "  END "
    "  SUSPEND; "
    "END";
constexpr std::size_t CARACTERES_MAXIMOS_NOMBRE = 8191;

// What the count compares; a name that no column can hold is counted as null, which matches nothing.
Valor parametro_nombre(const std::string& nombre) {
  if (!utf8_valido(nombre) || caracteres_utf8(nombre) > CARACTERES_MAXIMOS_NOMBRE) return std::nullopt;
  return nombre;
}

const char* const USUARIOS_CONECTADOS =
    "SELECT MON$USER, MON$REMOTE_PROCESS \n      FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
    "CURRENT_CONNECTION";

Valor texto_limpio(const Valor& valor) {
  if (!valor) return valor;
  return recortar(*valor, BLANCOS_ASCII);
}

}  // namespace

long long contar_empresa(Cursor& cursor, const std::string& nombre) {
  cursor.ejecutar_valores(CONTAR_EMPRESA, {parametro_nombre(nombre)});
  const auto fila = cursor.primera();
  if (!fila || fila->empty() || !fila->front()) {
    throw std::runtime_error("la consulta de la empresa no devolvió ninguna cuenta");
  }
  return std::stoll(*fila->front());
}

std::vector<std::string> limpiar_lista_empresas(Cursor& cursor,
                                                const std::vector<std::string>& lista_empresas,
                                                std::vector<std::string>* ignoradas) {
  std::vector<std::string> resultado;
  bool hubo_ignoradas = false;
  std::string falla;
  std::vector<std::string> omitidas;
  for (std::size_t i = 0; i < lista_empresas.size(); ++i) {
    const std::string& nombre = lista_empresas[i];
    long long cuenta = 0;
    try {
      cuenta = contar_empresa(cursor, nombre);
    } catch (const std::exception& e) {
      falla = mensaje_error_filtro_empresas(nombre, e.what());
      omitidas.assign(lista_empresas.begin() + static_cast<std::ptrdiff_t>(i), lista_empresas.end());
      break;
    }
    if (cuenta > 0) {
      resultado.push_back(nombre);
      continue;
    }
    // Outside the catch: a log that cannot be written ends the run instead of dropping names.
    if (!hubo_ignoradas) log(mensaje_ignorar_empresas(), 1, true);
    log(mensaje_empresa_ignorada(nombre), 1, true);
    hubo_ignoradas = true;
    if (ignoradas != nullptr) ignoradas->push_back(nombre);
  }
  if (hubo_ignoradas) log("", 1, true);
  // A failed count ends the filter; the names from it on are left out, and the log says which.
  if (!falla.empty()) {
    log(falla, 1, true);
    log(mensaje_empresas_omitidas(), 1, true);
    for (const std::string& nombre : omitidas) log(nombre, 1, true);
    log("", 1, true);
  }
  return resultado;
}

std::vector<std::string> limpiar_lista_empresas(const std::vector<std::string>& lista_empresas) {
  std::vector<std::string> resultado;
  en_bd_config([&](Cursor& cursor) { resultado = limpiar_lista_empresas(cursor, lista_empresas); });
  return resultado;
}

std::set<std::string> empresas_registradas(Cursor& cursor, const std::vector<std::string>& nombres) {
  std::set<std::string> registradas;
  for (const std::string& nombre : nombres) {
    if (contar_empresa(cursor, nombre) > 0) registradas.insert(nombre);
  }
  return registradas;
}

std::set<std::string> empresas_registradas(const std::vector<std::string>& nombres) {
  std::set<std::string> registradas;
  if (nombres.empty()) return registradas;
  en_bd_config([&](Cursor& cursor) { registradas = empresas_registradas(cursor, nombres); });
  return registradas;
}

void en_bd_config(const std::function<void(Cursor&)>& preguntas) {
  Conexion conexion = conectar("BDConfig");
  {
    std::optional<Cursor> cursor;
    try {
      cursor.emplace(conexion.cursor());
      preguntas(*cursor);
    } catch (...) {
      cursor.reset();
      try {
        conexion.commit_y_cerrar();
      } catch (const std::exception&) {
        // The failure of the questions is the one to report.
      }
      throw;
    }
  }
  conexion.commit_y_cerrar();
}

std::pair<bool, std::vector<std::string>> checar_usuarios_conectados() {
  registrar_perfil_bd({"BDOptimizar", "local_zts", estado().ruta_bd_shutdown, "inet", "NONE"});
  bool hay_usuarios_conectados = false;
  std::vector<std::string> usuarios_conectados;
  std::optional<Conexion> conexion;
  try {
    conexion.emplace(conectar("BDOptimizar"));
    Cursor cursor = conexion->cursor();
    cursor.ejecutar(USUARIOS_CONECTADOS);
    while (const auto fila = cursor.siguiente()) {
      const Valor usuario = texto_limpio(fila->at(0));
      if (usuario == "Cache Writer" || usuario == "Garbage Collector") continue;
      hay_usuarios_conectados = true;
      usuarios_conectados.push_back(texto_usuario_conectado(usuario, texto_limpio(fila->at(1))));
    }
  } catch (const std::exception&) {
    // Who is attached is only extra detail for a failed offline step: any failure answers "nobody".
    hay_usuarios_conectados = false;
  }
  if (conexion) conexion->commit_y_cerrar();
  return {hay_usuarios_conectados, usuarios_conectados};
}

}  // namespace sanabase
