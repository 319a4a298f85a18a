/*
 * Loads the administrator's user and password from a text file into the shared run state, and
 * separately warns when the file's mode lets other accounts read it. Loading checks the path,
 * reads the whole file, then cuts each value out of its line by fixed character counts, not by
 * parsing. Character offsets are worked out first, so that multi-byte characters are never split.
 */
#include "firebird/credenciales.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "util/archivos.h"
#include "util/texto.h"
#include "util/utf8.h"

namespace sanabase {

namespace {

const char* const NO_ENCONTRADO =
    "No se encontró el archivo con las credenciales de SYSDBA (SYSDBA.password). Verifique la ruta en el "
    "archivo "
    "de configuración.";
const char* const SIN_PERMISO =
    "No se tiene permiso para acceder al archivo con las credenciales de SYSDBA (SYSDBA.password). Verifique "
    "que "
    "el usuario firebird tiene acceso a este archivo.";
const char* const SIN_CREDENCIALES =
    "No fue posible recuperar las credenciales de SYSDBA del archivo SYSDBA.password. Verifique que las "
    "credenciales estén indicadas con el siguiente formato: ISC_USER=<usuario> ISC_PASSWORD=\"<contraseña>\"";

// Byte offset of each character of well-formed UTF-8 text, plus the end.
std::vector<std::size_t> inicios_de_caracter(const std::string& texto) {
  std::vector<std::size_t> inicios;
  for (std::size_t i = 0; i < texto.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx and start no character: "año" gives 0, 1, 3 and
    // the end 4, so the character count is the size less one.
    if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) inicios.push_back(i);
  }
  inicios.push_back(texto.size());
  return inicios;
}

// The characters of the line less the first `quitar_inicio` and the last `quitar_fin`.
std::string recortar_caracteres(const std::string& linea, const std::vector<std::size_t>& inicios,
                                std::size_t quitar_inicio, std::size_t quitar_fin) {
  // The caller must ensure that both cuts together do not exceed n, or the indexes run out of
  // range; the length tests in cargar_creds_sysdba do so.
  const std::size_t n = inicios.size() - 1;
  const std::size_t desde = inicios[quitar_inicio], hasta = inicios[n - quitar_fin];
  return linea.substr(desde, hasta - desde);
}

}  // namespace

void cargar_creds_sysdba() {
  RunState& e = estado();
  // Cleared first, so that values from an earlier load cannot satisfy the final check for empty
  // ones.
  e.db_user.clear();
  e.db_pass.clear();
  const std::string& ruta = valor_requerido(e.ruta_sysdba_creds, "RUTA_SYSDBA_PASSWORD");
  // A FIFO or a device there is refused by the read, which says what it is.
  struct stat info;
  if (::stat(ruta.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) throw ErrorRecuperarCredsDB(NO_ENCONTRADO);
  if (::access(ruta.c_str(), R_OK) != 0) throw ErrorRecuperarCredsDB(SIN_PERMISO);

  const std::string texto = leer_archivo_de_ajustes(ruta, "el archivo de credenciales de SYSDBA");
  // Checked before any line is cut, because inicios_de_caracter relies on well-formed text.
  if (!utf8_valido(texto)) {
    throw std::runtime_error("El archivo de credenciales de SYSDBA " + ruta + " no es texto UTF-8 válido.");
  }
  for (const Linea& l : partir_lineas(texto)) {
    // The break counts as one character "\n", whatever the file used.
    const std::string linea = l.con_salto ? l.texto + "\n" : l.texto;
    const auto inicios = inicios_de_caracter(linea);
    const std::size_t n = inicios.size() - 1;
    // Drops the 9 characters of the key and the line break: "ISC_USER=SYSDBA" with its break has
    // 16, and characters 9 to 14 remain. A later matching line replaces the value.
    if (linea.find("ISC_USER=") != std::string::npos && n > 9)
      e.db_user = recortar_caracteres(linea, inicios, 9, 1);
    // Here 14 covers the key and the opening quote, and 2 the closing quote and the break. An
    // empty quoted password has 16 characters, passes this test and gives "", which the check
    // after the loop rejects.
    if (linea.find("ISC_PASSWORD=") != std::string::npos && n > 15)
      e.db_pass = recortar_caracteres(linea, inicios, 14, 2);
  }
  if (e.db_user.empty() || e.db_pass.empty()) throw ErrorRecuperarCredsDB(SIN_CREDENCIALES);
}

std::optional<std::string> aviso_credenciales_legibles() {
  const std::optional<std::string>& ruta = estado().ruta_sysdba_creds;
  struct stat info;
  // Only the read bits of group and others count: 0640 gives the notice, 0600 does not. An unset
  // path or a failed stat gives none, leaving that error to cargar_creds_sysdba.
  if (!ruta || ::stat(ruta->c_str(), &info) != 0 || (info.st_mode & (S_IRGRP | S_IROTH)) == 0)
    return std::nullopt;
  char modo[8];
  // The mask drops the file type, leaving at most four octal digits, which fit the buffer: 0100644
  // prints as 0644.
  std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  return "El archivo de credenciales de SYSDBA " + *ruta + " lo pueden leer otras cuentas (modo " + modo +
         ", stat) y guarda la contraseña del administrador del servidor: déjelo solo para su dueño con chmod "
         "600 " +
         *ruta + ".";
}

}  // namespace sanabase
