// The texts kept verbatim for the ERP's earlier tool, each spelled out in full: a change to any of
// them, a "correction" included, fails here.
#include "ejecucion/textos_heredados.h"

#include <gtest/gtest.h>

#include <string>

#include "suite_pura.h"

using namespace sanabase;

SUITE_PURA(TextosHeredados);

// Covers the edge cases along with the plain texts: a count of 1 keeps the plural "bases", and a
// missing user or process prints None. In the list of attached users, an entry holding an
// apostrophe, such as O'Hara's, goes between double quotes and the others between single ones, as
// Python prints a list of strings. The comma that ends each entry is part of the entry, not the
// separator.
TEST(TextosHeredados, EachIsExactlyAsTheEarlierToolWroteIt) {
  // The functions run while this array is built, and texto keeps their results as strings, so
  // constants and computed messages are compared in the same way. A new inherited text needs one
  // more row: a label, the call or constant, and the literal expected.
  const struct {
    const char* que;
    std::string texto;
    std::string esperado;
  } casos[] = {
      {"usage", TEXTO_USO,
       "Parametros incorrectos.\nuso: sanabase.exe <archivo de configuracion> [<ruta para archivo log>] "
       "[<destinatarios de correo>] [<alias>]"},
      {"invalid recipient", texto_direccion_invalida("sin-arroba"),
       "La dirección sin-arroba no es una dirección de correó electrónico válida. Se continuará sin enviar "
       "el "
       "log por correo."},
      {"another process", TEXTO_CONFIG_OTRO_PROCESO,
       "No fue posible leer el archivo de configuración\n.El archivo de configuración es para otro proceso."},
      {"another version", TEXTO_CONFIG_OTRA_VERSION,
       "No fue posible leer el archivo de configuración\n.La versión del archivo de configuración no es "
       "compatible con la versión actual del programa."},
      {"gbak not found", TEXTO_GBAK_NO_ENCONTRADO,
       "No es posible continuar con el proceso de mantenimiento debido a que no se encuentra la herramienta "
       "gbak de Firebird.\nCorriga la ruta a la herramienta para continuar."},
      {"note on the original", mensaje_instrucciones_BD_original("/datos/ACME_ANT_TEMP_ZTS.fdb"),
       "Nota: se respaldó la base de datos original en el archivo /datos/ACME_ANT_TEMP_ZTS.fdb.Puede "
       "eliminarlo cuando ya no lo necesite."},
      {"one maintained", mensaje_empresas_ok(1), "1 bases de datos se optimizaron correctamente."},
      {"none maintained", mensaje_empresas_ok(0), "0 bases de datos se optimizaron correctamente."},
      {"one failed", mensaje_empresas_err(1), "1 bases de datos no se optimizaron por errores."},
      {"no database", mensaje_error_bd_no_existe("ACME.fdb"), "La base de datos \"ACME.fdb\" no existe."},
      {"attached user", texto_usuario_conectado("SYSDBA", "/usr/bin/isql-fb"),
       "Usuario: SYSDBA - Proceso: /usr/bin/isql-fb,"},
      {"attached user without values", texto_usuario_conectado(std::nullopt, std::nullopt),
       "Usuario: None - Proceso: None,"},
      {"attached users",
       texto_usuarios_conectados(
           {"Usuario: SYSDBA - Proceso: /usr/bin/isql-fb,", "Usuario: O'Hara - Proceso: None,"}),
       "Se detectaron los siguientes usuarios conectados: ['Usuario: SYSDBA - Proceso: /usr/bin/isql-fb,', "
       "\"Usuario: O'Hara - Proceso: None,\"]"},
  };
  for (const auto& c : casos) {
    // A mismatch does not stop the loop, so one run reports each text that changed, and the label
    // in que tells which.
    EXPECT_EQ(c.texto, c.esperado) << c.que;
  }
}
