/*
 * Checks that common file errors get a fixed Spanish text and that other numbers keep their number
 * at the end.
 */
#include "util/error_sistema.h"

#include <gtest/gtest.h>

#include <cerrno>

using namespace sanabase;

namespace {

TEST(TextoErrorSistema, FileErrorsHaveSpanishWording) {
  // EACCES and EPERM share one wording, so the text alone does not tell them apart.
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
  for (int numero : {ECONNREFUSED, EPROTO, 9999}) {
    SCOPED_TRACE(numero);
    const std::string texto = texto_error_sistema(numero);
    const std::string cola = " (error " + std::to_string(numero) + ")";
    // Demands some text before the number, and also protects the next line: with a shorter text
    // the unsigned subtraction would wrap around.
    ASSERT_GT(texto.size(), cola.size());
    EXPECT_EQ(texto.substr(texto.size() - cola.size()), cola);
  }
}

}  // namespace
