// What a failure ends: the company whose cycle it stopped, or the whole run. One row per line of
// the README's list, each a whole run of two companies with the fault in the first.

#include "ejecucion/alcance.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include "corrida.h"
#include "ejecucion/errores.h"
#include "firebird/firebird.h"
#include "util/proceso.h"
#include "util/senales.h"

namespace sanabase {
namespace {

using test::contiene;
using test::Ejecucion;
using test::en_linea;

TEST(DecidirAlcance, EachKindOfFailureEndsWhatTheListSays) {
  struct Caso {
    const char* nombre;
    // An exception_ptr lets one table hold unrelated types, down to a plain int.
    std::exception_ptr falla;
    Alcance alcance;
  };
  // Rows that look alike differ in scope: an fb::Error for a refused connection ends one company,
  // while ServidorNoResponde ends the run; ErrorGbak ends one company, while GbakRutaIncorrecta
  // ends the run. The thrown 42 has no std::exception base, and such an unknown failure ends the
  // run too.
  const Caso casos[] = {
      {"paso", std::make_exception_ptr(ErrorGbak("falló el respaldo")), Alcance::empresa},
      {"empresa", std::make_exception_ptr(ErrorEmpresa("nombre")), Alcance::empresa},
      {"archivo", std::make_exception_ptr(std::runtime_error("No fue posible renombrar")), Alcance::empresa},
      {"sistema", std::make_exception_ptr(std::system_error(EROFS, std::generic_category())),
       Alcance::empresa},
      {"inicio", std::make_exception_ptr(ErrorInicioProceso("No fue posible iniciar")), Alcance::empresa},
      {"servidor", std::make_exception_ptr(fb::Error("conexión rechazada", {})), Alcance::empresa},
      {"servidor sin respuesta", std::make_exception_ptr(ServidorNoResponde("no responde")),
       Alcance::corrida},
      {"señal", std::make_exception_ptr(Interrupcion(SIGTERM)), Alcance::corrida},
      {"log", std::make_exception_ptr(ErrorRegistro("sin espacio")), Alcance::corrida},
      {"memoria", std::make_exception_ptr(std::bad_alloc()), Alcance::corrida},
      {"gbak", std::make_exception_ptr(GbakRutaIncorrecta("ruta")), Alcance::corrida},
      {"credenciales", std::make_exception_ptr(ErrorRecuperarCredsDB("creds")), Alcance::corrida},
      {"desconocida", std::make_exception_ptr(42), Alcance::corrida},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    EXPECT_EQ(alcance_de(c.falla), c.alcance);
  }
}

// Companies ACME and BETA; the fault hits ACME. A failure that ends a company leaves ACME in service
// with its data and BETA optimized; one that ends the run stops before BETA, and the next run
// completes both.
TEST(AlcanceEnCorrida, EachRowOfTheListEndsWhatItSays) {
  struct Caso {
    const char* nombre;
    std::string acciones;  // lines of the wrapper's "accion" file
    Alcance alcance;
    std::string texto;  // in ACME's block, with {d} for the data folder and {b} for the tools' folder
  };
  // Each action line names a step and what happens at it. Two rows undo their fault at the online
  // step, so that ACME can return to service after its cycle failed. The last row starts with the
  // same backup failure as the first, but online fails too: the scope grows from the company to
  // the run, and the expected text is the online failure, not the backup one.
  const Caso casos[] = {
      {"un paso falla", "respaldo fallar\n", Alcance::empresa, "falla inyectada en respaldo"},
      {"un archivo no se renombra", "validacion1 solo_lectura_despues\nonline lectura_escritura_antes\n",
       Alcance::empresa, "No fue posible renombrar el archivo {d}/ACME.fdb a {d}/.ACME_ANT_TEMP_ZTS."},
      {"la herramienta no inicia", "validacion1 quitar_gbak\nonline reponer_gbak\n", Alcance::empresa,
       "No fue posible iniciar la herramienta \"{b}/gbak\""},
      {"salida que no es UTF-8", "respaldo fallar_sin_utf8\n", Alcance::empresa, "UTF-8"},
      {"una señal", "respaldo term_antes\n", Alcance::corrida,
       "El proceso fue interrumpido por la señal SIGTERM."},
      {"el log no admite otra línea", "validacion1 limitar_log\n", Alcance::corrida, ""},
      {"la puesta en línea falla", "respaldo fallar\nonline fallar\n", Alcance::corrida,
       "falla inyectada en online"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA"});
    const std::string d = e.datos().ruta();
    // Taken before the run, so that both branches below can show ACME's data came through
    // unchanged.
    const std::string huella = test::huella_datos(d + "/ACME.fdb");
    test::escribir_archivo(e.bin() + "/solo_lectura", d);
    test::escribir_archivo(e.bin() + "/accion", c.acciones);
    test::Resultado r = e.correr("ACME,BETA");
    std::string texto = c.texto;
    // Searches from the start after each replacement until no {d} is left; it ends because the
    // folder's own path holds no {d}.
    for (auto p = texto.find("{d}"); p != std::string::npos; p = texto.find("{d}")) texto.replace(p, 3, d);
    for (auto p = texto.find("{b}"); p != std::string::npos; p = texto.find("{b}"))
      texto.replace(p, 3, e.bin());
    // Only the text before BETA's heading counts, so a message in BETA's block cannot satisfy the
    // row. When the run stopped before BETA, find gives npos and substr keeps the whole output.
    EXPECT_TRUE(contiene(r.salida.substr(0, r.salida.find("Optimización de BETA")), texto)) << r.salida;
    if (c.alcance == Alcance::empresa) {
      // One failed company does not change the exit status: the run reached its end, and the
      // summary counts ACME as the error and BETA as the success.
      EXPECT_EQ(r.status, 0) << r.salida;
      EXPECT_TRUE(contiene(r.salida,
                           "\n1 bases de datos se optimizaron correctamente.\n"
                           "1 bases de datos no se optimizaron por errores.\n"))
          << r.salida;
      EXPECT_TRUE(contiene(r.salida, "Optimización de BETA")) << r.salida;
      EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
      EXPECT_EQ(test::huella_datos(d + "/ACME.fdb"), huella);
      // A failed cycle that was rolled back leaves neither the archived copy nor a journal behind.
      EXPECT_FALSE(fs::exists(d + "/ACME_ANT_TEMP_ZTS.fdb"));
      EXPECT_FALSE(fs::exists(test::diario_de(d, "ACME")));
    } else {
      // Status 3 and a missing summary tell a run that was cut short from one that finished with
      // errors.
      EXPECT_EQ(r.status, 3) << r.salida;
      EXPECT_FALSE(contiene(r.salida, "Optimización de BETA")) << r.salida;
      EXPECT_FALSE(contiene(r.salida, "bases de datos se optimizaron")) << r.salida;
      // The wait comes before the fault is removed and the second run starts. That run works on
      // the same folder, so it has to cope with whatever state the first one left.
      e.esperar_huerfano();
      fs::remove(e.bin() + "/accion");
      r = e.correr("ACME,BETA");
      EXPECT_EQ(r.status, 0) << r.salida;
      EXPECT_TRUE(contiene(r.salida, "\n2 bases de datos se optimizaron correctamente.\n")) << r.salida;
      EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
      EXPECT_EQ(test::huella_datos(d + "/ACME.fdb"), huella);
    }
    // Holds for both scopes: BETA was optimized either by the first run or by the second.
    EXPECT_TRUE(en_linea(d + "/BETA.fdb"));
  }
}

}  // namespace
}  // namespace sanabase
