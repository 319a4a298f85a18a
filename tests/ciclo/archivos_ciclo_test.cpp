// Files that a session keeps open under a name the cycle reuses: the server finds an open database
// by its path, so no name the cycle asks the server about may stand for another file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ciclo/archivos_ciclo.h"
#include "corrida.h"
#include "ejecucion/errores.h"
#include "fb_fixture.h"
#include "sesiones_erp.h"
#include "test_util.h"
#include "util/archivos.h"

using namespace sanabase;

namespace {

const char* const EXITO = "1 bases de datos se optimizaron correctamente.\n";

// The hidden files of ACME's cycles in `d` (not the company's reserve, which stays for good).
std::vector<std::string> ocultos(const std::string& d) {
  std::vector<std::string> nombres;
  for (const auto& e : fs::directory_iterator(d)) {
    const std::string n = e.path().filename().string();
    if (n.rfind(".ACME_", 0) == 0 && e.path() != ruta_reserva(d, "ACME")) nombres.push_back(n);
  }
  return nombres;
}

void copiar_bd(const std::string& origen, const std::string& destino) {
  ASSERT_EQ(std::system(("cp -a '" + origen + "' '" + destino + "'").c_str()), 0);
}

}  // namespace

// A session holds a file of an earlier night open through the next night while the ERP commits rows
// to the company's database: the cycle completes, its backup reads tonight's database, and every
// row committed that day is in the database in service afterwards.
TEST(ArchivosCiclo, AFileOfAnEarlierNightHeldOpenNeverStandsForTonightsDatabase) {
  struct Caso {
    const char* nombre;
    const char* retenido;  // the file the session holds, in the data folder
    bool es_copia;         // a copy of yesterday's archive planted there (a stray restore)
    const char* nota;      // what the company's block says about it
  };
  const Caso casos[] = {
      {"el archivo de ayer", "ACME_ANT_TEMP_ZTS.fdb", false,
       "  Una sesión todavía tenía abierta la copia anterior {d}/ACME_ANT_TEMP_ZTS.fdb: se borró, pero su "
       "espacio no se libera hasta que esa sesión la cierre.\n"},
      {"una restauración suelta de una versión anterior", "ACME_RESTAURADA_TEMP_ZTS.fdb", true,
       "  Se conservó el archivo {d}/ACME_RESTAURADA_TEMP_ZTS.fdb, una restauración de un mantenimiento "
       "anterior: el servidor Firebird todavía lo tiene abierto.\n"},
      {"una restauración oculta de una noche anterior", ".ACME_RESTAURADA_TEMP_ZTS.20261215_023000_77_1.fdb",
       true,
       "  Se conservó el archivo {d}/.ACME_RESTAURADA_TEMP_ZTS.20261215_023000_77_1.fdb, una restauración "
       "de un mantenimiento anterior: el servidor Firebird todavía lo tiene abierto.\n"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    const std::string bd = d + "/ACME.fdb";
    Resultado r = e.correr("ACME");
    ASSERT_TRUE(contiene(r.salida, EXITO)) << r.salida;
    const std::string retenido = d + "/" + c.retenido;
    if (c.es_copia) copiar_bd(d + "/ACME_ANT_TEMP_ZTS.fdb", retenido);
    auto sesion = std::make_unique<ConexionAbierta>(retenido);
    ejecutar_sql(bd, "INSERT INTO DATOS (ID, TEXTO) VALUES (700001, 'erp')");
    ejecutar_sql(bd, "INSERT INTO DATOS (ID, TEXTO) VALUES (700002, 'erp')");

    r = e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
    EXPECT_TRUE(contiene(r.salida, reemplazar_d(c.nota, d))) << r.salida;
    EXPECT_EQ(filas_faltantes(bd, {700001, 700002}), std::vector<std::int64_t>{}) << r.salida;
    EXPECT_TRUE(en_linea(bd));
    EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
    // A held stray is kept (a session may have written to it); nothing else of tonight's is left.
    EXPECT_TRUE(fs::exists(retenido));
    EXPECT_EQ(ocultos(d), c.es_copia && c.retenido[0] == '.' ? std::vector<std::string>{c.retenido}
                                                             : std::vector<std::string>{});
    sesion.reset();
    // Tonight's original, with the day's rows, is the archive now.
    EXPECT_EQ(filas_faltantes(d + "/ACME_ANT_TEMP_ZTS.fdb", {700001, 700002}), std::vector<std::int64_t>{});

    // Once nobody holds it, the next night deletes the stray.
    r = e.correr("ACME");
    EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
    EXPECT_FALSE(fs::exists(d + "/ACME_RESTAURADA_TEMP_ZTS.fdb"));
    EXPECT_EQ(ocultos(d), std::vector<std::string>{});
    EXPECT_EQ(filas_faltantes(bd, {700001, 700002}), std::vector<std::int64_t>{});
  }
}

// The check made before the backup and before the restore takes the company's name: a database
// that a session holds open under the name fails it, naming the file; a free name passes.
TEST(ArchivosCiclo, ANameTheServerHoldsOpenForAnotherDatabaseFailsTheCheck) {
  CarpetaDatos datos({"ACME"});
  registrar_perfiles_de_la_corrida(datos.ruta_config());
  const std::string bd = datos.ruta_bd("ACME");
  EXPECT_NO_THROW(checar_nombre_libre(bd, "la base de datos restaurada de esta noche"));
  ConexionAbierta sesion(bd);
  try {
    checar_nombre_libre(bd, "la base de datos restaurada de esta noche");
    ADD_FAILURE() << "el nombre retenido pasó la comprobación";
  } catch (const ErrorEmpresa& e) {
    EXPECT_EQ(e.msg(),
              "*** El servidor Firebird tiene abierta una base de datos con el nombre " + bd +
                  ", y una sesión la mantiene abierta: con ese nombre el servidor daría esa base de "
                  "datos y no la base de datos restaurada de esta noche. Cierre la sesión que la usa; "
                  "la base de datos original vuelve a su nombre.");
  }
}

// Only the company's own hidden names, of any cycle, count as its working files.
TEST(ArchivosCiclo, HiddenNamesAreTheCompanysOwnAndNoOtherCompanys) {
  struct Caso {
    const char* nombre;
    bool es_de_acme;
  };
  const Caso casos[] = {
      {".ACME_ANT_TEMP_ZTS.20261216_023000_4242_1.fdb", true},
      {".ACME_ANT_TEMP_ZTS..fdb", false},
      {".ACME_ANT_TEMP_ZTS.2026x.fdb", false},
      {".ACME_NORTE_ANT_TEMP_ZTS.20261216_023000_4242_1.fdb", false},
      {"ACME_ANT_TEMP_ZTS.fdb", false},
      {".ACME_ANT_TEMP_ZTS.20261216_023000_4242_1.fdb.tmp", false},
  };
  for (const Caso& c : casos) {
    EXPECT_EQ(es_nombre_oculto(c.nombre, "ACME", "_ANT_TEMP_ZTS"), c.es_de_acme) << c.nombre;
  }
  const std::string identidad = identidad_ciclo();
  EXPECT_NE(identidad, identidad_ciclo());
  EXPECT_TRUE(es_nombre_oculto(nombre_de(ruta_oculta("/d", "ACME", "_RESTAURADA_TEMP_ZTS", identidad)),
                               "ACME", "_RESTAURADA_TEMP_ZTS"));
}
