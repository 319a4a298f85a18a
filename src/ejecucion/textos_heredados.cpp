/*
 * Builds user-facing Spanish messages by joining fixed pieces with the caller's values, which go
 * in as given, without escaping or checks. The functions keep no state and write nothing; the
 * caller decides where the text goes.
 */
#include "ejecucion/textos_heredados.h"

#include "util/lista_python.h"

namespace sanabase {

std::string texto_direccion_invalida(const std::string& direccion) {
  return "La dirección " + direccion +
         " no es una dirección de correó electrónico válida. Se continuará sin enviar el log por correo.";
}

std::string mensaje_instrucciones_BD_original(const std::string& nombre) {
  return "Nota: se respaldó la base de datos original en el archivo " + nombre +
         ".Puede eliminarlo cuando ya no lo necesite.";
}

std::string mensaje_empresas_ok(std::int64_t count) {
  return std::to_string(count) + " bases de datos se optimizaron correctamente.";
}

std::string mensaje_empresas_err(std::int64_t count) {
  return std::to_string(count) + " bases de datos no se optimizaron por errores.";
}

std::string mensaje_error_bd_no_existe(const std::string& bd) {
  return "La base de datos \"" + bd + "\" no existe.";
}

// Only a missing value becomes None: no user with process "isql" gives "Usuario: None - Proceso:
// isql,", while an empty string stays empty.
std::string texto_usuario_conectado(const std::optional<std::string>& usuario,
                                    const std::optional<std::string>& proceso) {
  return "Usuario: " + usuario.value_or("None") + " - Proceso: " + proceso.value_or("None") + ",";
}

std::string texto_usuarios_conectados(const std::vector<std::string>& usuarios) {
  return "Se detectaron los siguientes usuarios conectados: " + lista_python(usuarios);
}

}  // namespace sanabase
