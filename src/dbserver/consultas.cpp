#include "dbserver/consultas.h"

#include <optional>
#include <set>
#include <stdexcept>

#include "common/texto.h"
#include "common/utf8.h"
#include "dbserver/conexion.h"
#include "dbserver/perfiles.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"

namespace sanabase {

namespace {

// The name is compared as a wide text parameter of its own: a name longer than the column then
// simply matches no row instead of failing the conversion to the column's type. As UTF-8 it matches
// a column in another character set by its text, and a NONE column by its bytes.
const char* const CONTAR_EMPRESA =
    "SELECT COUNT(*) FROM EMPRESAS WHERE NOMBRE_CORTO = CAST(? AS VARCHAR(8191) CHARACTER SET UTF8)";
constexpr std::size_t CARACTERES_MAXIMOS_NOMBRE = 8191;

// What the count compares; a name that no column can hold is counted as null, which matches nothing.
Valor parametro_nombre(const std::string& nombre) {
  if (!utf8_valido(nombre) || caracteres_utf8(nombre) > CARACTERES_MAXIMOS_NOMBRE) return std::nullopt;
  return nombre;
}

const char* const USUARIOS_CONECTADOS =
    "SELECT MON$USER, MON$REMOTE_PROCESS \n      FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
    "CURRENT_CONNECTION";

std::string texto_limpio(const Valor& valor) {
  if (!valor) return "None";
  return recortar(*valor, BLANCOS_ASCII);
}

}  // namespace

std::vector<std::string> limpiar_lista_empresas(const std::vector<std::string>& lista_empresas) {
  Conexion conexion = conectar("BDConfig");
  std::vector<std::string> resultado;
  bool hubo_ignoradas = false;
  {
    std::optional<Cursor> cursor;
    try {
      cursor.emplace(conexion.cursor());
    } catch (...) {
      conexion.commit_y_cerrar();
      throw;
    }
    for (const std::string& nombre : lista_empresas) {
      long long cuenta = 0;
      try {
        cursor->ejecutar_valores(CONTAR_EMPRESA, {parametro_nombre(nombre)});
        const auto fila = cursor->primera();
        if (!fila || fila->empty() || !fila->front()) throw std::runtime_error("conteo sin resultado");
        cuenta = std::stoll(*fila->front());
      } catch (const std::exception&) {
        // A failed count ends the filter with the names kept so far; the names after it are dropped.
        break;
      }
      if (cuenta > 0) {
        resultado.push_back(nombre);
        continue;
      }
      // Outside the catch: a log that cannot be written ends the run instead of dropping names.
      if (!hubo_ignoradas) log(mensaje_ignorar_empresas(), 1, true);
      log(nombre, 1, true);
      hubo_ignoradas = true;
    }
  }
  conexion.commit_y_cerrar();
  if (hubo_ignoradas) log("", 1, true);
  return resultado;
}

std::set<std::string> empresas_registradas(const std::vector<std::string>& nombres) {
  std::set<std::string> registradas;
  if (nombres.empty()) return registradas;
  Conexion conexion = conectar("BDConfig");
  {
    Cursor cursor = conexion.cursor();
    for (const std::string& nombre : nombres) {
      cursor.ejecutar_valores(CONTAR_EMPRESA, {parametro_nombre(nombre)});
      const auto fila = cursor.primera();
      if (fila && !fila->empty() && fila->front() && *fila->front() != "0") registradas.insert(nombre);
    }
  }
  conexion.commit_y_cerrar();
  return registradas;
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
      const std::string usuario = texto_limpio(fila->at(0));
      if (usuario == "Cache Writer" || usuario == "Garbage Collector") continue;
      hay_usuarios_conectados = true;
      usuarios_conectados.push_back("Usuario: " + usuario + " - Proceso: " + texto_limpio(fila->at(1)) + ",");
    }
  } catch (const std::exception&) {
    // Who is attached is only extra detail for a failed offline step: any failure answers "nobody".
    hay_usuarios_conectados = false;
  }
  if (conexion) conexion->commit_y_cerrar();
  return {hay_usuarios_conectados, usuarios_conectados};
}

}  // namespace sanabase
