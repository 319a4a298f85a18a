// What a failure ends: the company whose cycle it stopped, or the whole run, for each kind of
// failure. The whole runs, one per line of the user guide's list, are rows of the table of faults.

#include "ejecucion/alcance.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include "ejecucion/errores.h"
#include "firebird/firebird.h"
#include "suite_pura.h"
#include "util/proceso.h"
#include "util/senales.h"

namespace sanabase {
namespace {

SUITE_PURA(DecidirAlcance);

TEST(DecidirAlcance, EachKindOfFailureEndsWhatTheListSays) {
  struct Caso {
    const char* nombre;
    std::exception_ptr falla;
    Alcance alcance;
  };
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

}  // namespace
}  // namespace sanabase
