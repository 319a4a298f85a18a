/*
 * Pins the wording of system errors as users read it: Spanish text for common file errors, the
 * system's own text plus the number for others, and the sentence that joins a failed action to its
 * cause.
 */
#include "util/error_sistema.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace sanabase;

namespace {

TEST(TextoErrorSistema, FileErrorsHaveSpanishWording) {
  const std::pair<int, const char*> casos[] = {
      {ENOENT, "no existe el archivo o la carpeta"},
      {EACCES, "permiso denegado"},
      {EPERM, "permiso denegado"},
      {ENOSPC, "no queda espacio en el dispositivo"},
      {EEXIST, "el archivo ya existe"},
      {ENOTDIR, "no es una carpeta"},
      {EISDIR, "es una carpeta"},
      {EROFS, "el sistema de archivos es de solo lectura"},
      {EIO, "error de entrada/salida"},
      {EMLINK, "demasiados enlaces"},
      {ENAMETOOLONG, "el nombre del archivo es demasiado largo"},
  };
  for (const auto& [numero, texto] : casos) {
    SCOPED_TRACE(numero);
    EXPECT_EQ(texto_error_sistema(numero), texto);
  }
}

TEST(TextoErrorSistema, OthersKeepTheSystemTextAndTheirNumber) {
  // The system's wording can vary, so only the ending is compared, such as " (error 9999)" for a
  // number that is no known error.
  for (int numero : {ECONNREFUSED, EPROTO, 9999}) {
    SCOPED_TRACE(numero);
    const std::string texto = texto_error_sistema(numero);
    const std::string cola = " (error " + std::to_string(numero) + ")";
    // Some text must come before the number; this also keeps the subtraction below from wrapping
    // around, hence ASSERT.
    ASSERT_GT(texto.size(), cola.size());
    EXPECT_EQ(texto.substr(texto.size() - cola.size()), cola);
  }
}

// Every "No fue posible" sentence of a failed call is made here, so its shape is pinned once.
TEST(TextoErrorSistema, AFailedCallIsOneSentenceWithItsCallAndItsError) {
  EXPECT_EQ(texto_no_fue_posible("leer el archivo /x/y.fbk", ENOENT),
            "No fue posible leer el archivo /x/y.fbk: no existe el archivo o la carpeta");
  EXPECT_EQ(texto_no_fue_posible("leer la carpeta /x (readdir)", EACCES),
            "No fue posible leer la carpeta /x (readdir): permiso denegado");
  // A cause given as text instead of an error number goes in unchanged.
  EXPECT_EQ(texto_no_fue_posible("comunicarse con smtp.ejemplo.com", "Timeout was reached"),
            "No fue posible comunicarse con smtp.ejemplo.com: Timeout was reached");
}

}  // namespace
