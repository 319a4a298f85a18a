/*
 * Builds the texts of the run log and writes none of them itself. Company texts take the name from
 * the calling thread's run state at the moment of the call, so inside a cycle they must be built
 * on that cycle's thread once its company is set; other texts get their variable parts as
 * arguments. Many failure texts carry PREFIJO_ERROR, but those for a missing key, a refused login
 * or a missing configuration database do not, so a caller cannot tell a failure by the prefix
 * alone.
 */
#include "ejecucion/mensajes.h"

#include <cstring>

#include "ejecucion/estado_actual.h"
#include "util/error_sistema.h"
#include "util/texto.h"

namespace sanabase {

namespace {
// Returns a reference into the thread's run state, so cycles on different threads each name their
// own company.
const std::string& empresa() {
  return estado().empresa;
}
std::string error(const std::string& texto) {
  return PREFIJO_ERROR + texto;
}
}  // namespace

// rfind with position 0 matches only at the very start, so the mark inside a text stays, and only
// one is removed: "*** *** x" becomes "*** x".
std::string sin_prefijo_error(std::string texto) {
  const std::string prefijo = PREFIJO_ERROR;
  if (texto.rfind(prefijo, 0) == 0) texto.erase(0, prefijo.size());
  return texto;
}

std::string mensaje_inicio() {
  return "Optimización de " + empresa() + ":";
}
std::string mensaje_empresas_no_iniciadas(std::int64_t count) {
  return std::to_string(count) + " bases de datos no se iniciaron por la ventana.";
}
// Ends in a colon and a space with the detail still to be added, unlike mensaje_error_respaldar,
// which takes the detail as an argument.
std::string mensaje_error_offline() {
  return error("Se presentó un error al poner fuera de línea " + empresa() + ": ");
}
std::string mensaje_error_online() {
  return error("Se presentó un error al poner en línea la base de datos respaldada: ");
}
std::string mensaje_desconectando() {
  return "Poniendo fuera de línea la base de datos " + empresa() + "... ";
}
std::string mensaje_desconexion_exitosa() {
  return "ok";
}
std::string mensaje_diagnosticando() {
  return "Diagnosticando base de datos " + empresa() + "... ";
}
std::string mensaje_error_diagnosticar() {
  return error("Se presentó un error al diagnosticar la base de datos " + empresa() + ": ");
}
std::string mensaje_diagnostico_exitoso() {
  return "ok";
}
std::string mensaje_fin() {
  return "El proceso de optimización terminó correctamente.";
}
std::string mensaje_respaldando_BD_original(const std::string& origen, const std::string& destino) {
  return "Moviendo la base de datos " + origen + " original al archivo " + destino + "... ";
}
std::string mensaje_respaldp_BD_original_ok() {
  return "ok";
}
std::string mensaje_size() {
  return "El mantenimiento de esta empresa puede tardar más tiempo de lo normal debido a su tamaño.";
}
std::string mensaje_inicio_respaldar() {
  return "Respaldando la base de datos " + empresa() + "... ";
}
std::string mensaje_error_respaldar(const std::string& detalles) {
  return error("Ocurrió un error al respaldar la base de datos " + empresa() + ": " + detalles);
}
std::string mensaje_exito_respaldar() {
  return "ok";
}
std::string mensaje_inicio_restaurar() {
  return "Restaurando respaldo de base de datos " + empresa() + "... ";
}
std::string mensaje_error_restaurar(const std::string& detalles) {
  return error("Ocurrió un error al restaurar la base de datos " + empresa() + ": " + detalles);
}
std::string mensaje_exito_restaurar() {
  return "ok";
}
std::string mensaje_no_cuentas_correo() {
  return error(
      "No se encontraron cuentas de correo de avisos en la base de datos de Zentrasis. No se enviará el "
      "correo.");
}
// The parameter is `e` here, not `error` as in the header, because that name would hide the helper
// called in the body.
std::string mensaje_error_smtp(const std::string& e) {
  return error("Ocurrió un error al enviar el correo usando SMTP: " + e);
}
std::string mensaje_error_decrypt_pass(const std::string& e) {
  return error("No fue posible desencriptar la contraseña de la cuenta de correo. No se enviará el correo: " +
               e);
}
std::string mensaje_enviando_correo() {
  return "Enviando log por correo... ";
}
std::string mensaje_correo_enviado() {
  return "ok";
}
std::string mensaje_ignorar_empresas() {
  return "El proceso ignoró las siguientes empresas debido a que ya no existen en la Administración del "
         "Sistema.";
}
// Both parameters hide the local helpers of the same names, so the prefix is joined by hand and
// the company is the one passed in, not the one in the run state.
std::string mensaje_error_filtro_empresas(const std::string& empresa, const std::string& error) {
  return std::string(PREFIJO_ERROR) +
         texto_no_fue_posible("buscar la empresa " + empresa + " en la Administración del Sistema", error);
}
std::string mensaje_empresas_omitidas() {
  return "Por eso no se procesarán las siguientes empresas:";
}
std::string mensaje_falta_clave(const char* clave) {
  const std::string falta =
      std::string("Falta la clave \"") + clave + "\" en el archivo de configuración " + estado().ruta_config;
  // The key is absent either way; an entry here only adds the reason. Without one the text ends in
  // a period after the file's path, and with one the stored reason follows a colon. estado()
  // returns a reference, so find and end() work on the same map.
  const auto mal_escrita = estado().claves_mal_escritas.find(clave);
  if (mal_escrita == estado().claves_mal_escritas.end()) return falta + ".";
  return falta + ": " + mal_escrita->second + ", y así no se reconoce.";
}

// A name without outer blanks comes back unchanged. For "Uno " the result is the name in quotes,
// which make the blank visible, followed by the note that it has spaces "al final".
std::string mensaje_empresa_ignorada(const std::string& empresa) {
  const char* donde = texto_blancos_alrededor(empresa);
  if (donde == nullptr) return empresa;
  return "\"" + empresa + "\" (el nombre tiene espacios " + donde + "; quítelos de EMPRESAS_SELECCIONADAS)";
}

// The empty check comes first because front() and back() are undefined on an empty string, which
// thus yields null. A text of a single blank counts at both ends. The results are string literals,
// so they stay valid and are not to be freed.
const char* texto_blancos_alrededor(const std::string& texto) {
  const bool delante = !texto.empty() && std::strchr(BLANCOS_ASCII, texto.front()) != nullptr;
  const bool detras = !texto.empty() && std::strchr(BLANCOS_ASCII, texto.back()) != nullptr;
  if (delante && detras) return "al principio y al final";
  if (delante) return "al principio";
  if (detras) return "al final";
  return nullptr;
}

// The credentials file is named only when its key was set, since an unset optional must not be
// dereferenced. The text includes the user name but not the password.
std::string mensaje_login_rechazado() {
  const std::optional<std::string>& archivo = estado().ruta_sysdba_creds;
  return "El servidor Firebird rechazó el usuario " + estado().db_user + " y su contraseña" +
         (archivo ? " del archivo " + *archivo : std::string()) + ".";
}

std::string mensaje_falta_bd_config(const std::string& ruta) {
  return "No existe la base de datos de configuración " + ruta +
         " (RUTA_CONEX debe ser la carpeta de datos del sistema, con System/Config.fdb).";
}

}  // namespace sanabase
