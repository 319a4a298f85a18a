// Whole runs while ERP users come back, while the disk fills, and where names, spellings and
// clean-ups could mislead the cycle: nothing committed is lost and no company is left without its
// database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "corrida.h"
#include "fb_fixture.h"
#include "sesiones_erp.h"
#include "test_util.h"

using namespace std::chrono_literals;

namespace {

// Waits until the run has started the tool step `paso`.
void esperar_paso(const Ejecucion& e, const std::string& paso) {
  for (int i = 0; i < 1200 && !contiene(e.pasos(), paso); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(contiene(e.pasos(), paso)) << e.pasos();
}

const char* const EXITO = "1 bases de datos se optimizaron correctamente.\n";
const char* const FALLO =
    "0 bases de datos se optimizaron correctamente.\n1 bases de datos no se optimizaron "
    "por errores.\n";

}  // namespace

// Each window of the cycle, widened by a pause of the stand-in tool, with ERP sessions that retry
// all along: every row they committed is in the company's database, in service, and the next run
// keeps it too.
TEST(UsuariosErp, EveryCommittedRowSurvivesEachWindowOfTheCycle) {
  struct Caso {
    const char* nombre;
    const char* desde;  // the sessions start with this step
    const char* paso;
    const char* accion;
    bool sysdba;
    bool siguiente_corrida;
  };
  const Caso casos[] = {
      {"sesiones comunes que vuelven tras la restauración", "validacion1", "restauracion", "esperar_despues",
       false, false},
      {"lo mismo, y luego la siguiente corrida", "validacion1", "restauracion", "esperar_despues", false,
       true},
      {"una sesión SYSDBA que escribe justo tras el respaldo", "respaldo", "respaldo", "esperar_despues",
       true, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Ejecucion e({"ACME"}, {"ACME"}, 2000);
    const std::string d = e.datos().ruta();
    const std::string bd = d + "/ACME.fdb";
    const UsuarioErp usuario = c.sysdba ? usuario_sysdba() : usuario_erp_comun(bd);
    e.inyectar(c.paso, c.accion);
    Resultado r;
    std::thread corrida([&] { r = e.correr("ACME"); });
    esperar_paso(e, c.desde);
    SesionesErp::Ajustes ajustes;
    ajustes.sesiones = c.sysdba ? 1 : 3;
    SesionesErp sesiones(bd, usuario, 1000000, ajustes);
    corrida.join();
    std::this_thread::sleep_for(1500ms);  // they go on in the database in service
    sesiones.detener();
    const auto confirmadas = sesiones.confirmadas();

    EXPECT_EQ(r.status, 0) << r.salida;
    EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
    EXPECT_FALSE(confirmadas.empty()) << "las sesiones no llegaron a escribir";
    EXPECT_EQ(filas_faltantes(bd, confirmadas), std::vector<std::int64_t>{});
    EXPECT_TRUE(en_linea(bd));
    EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
    EXPECT_FALSE(fs::exists(d + "/ACME_RESTAURADA_TEMP_ZTS.fdb"));
    cada_sesion_en_su_empresa({&sesiones});
    if (c.siguiente_corrida) {
      r = e.correr("ACME");
      EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
      EXPECT_EQ(filas_faltantes(bd, confirmadas), std::vector<std::int64_t>{});
      EXPECT_TRUE(en_linea(bd));
      cada_sesion_en_su_empresa({&sesiones});
    }
  }
}

// A session as SYSDBA holds the one attachment a database in single-user shutdown admits when the
// online step runs, on the original after a step failure or on the archived file after success:
// the step waits for it, and what it committed stays.
TEST(UsuariosErp, ASessionHoldingTheDatabaseAtTheOnlineStepIsWaitedFor) {
  struct Caso {
    const char* nombre;
    std::string acciones;
    const char* esperado;  // the file the session attaches to, as the log names it
    const char* archivo;   // where that file ends
    const char* resumen;
  };
  const Caso casos[] = {
      {"tras una falla de paso", "validacion1 fallar\nonline sesion_sysdba_antes\n", "ACME.fdb", "ACME.fdb",
       FALLO},
      {"tras un ciclo exitoso", "online sesion_sysdba_antes\n", ".ACME_ANT_TEMP_ZTS.{ciclo}.fdb",
       "ACME_ANT_TEMP_ZTS.fdb", EXITO},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    escribir_archivo(e.bin() + "/accion", c.acciones);
    Resultado r = e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    EXPECT_TRUE(contiene(r.salida, c.resumen)) << r.salida;
    EXPECT_TRUE(contiene(sin_ciclo(r.salida),
                         "  La base de datos " + d + "/" + c.esperado +
                             " está fuera de línea y otra sesión (del usuario SYSDBA o del dueño "
                             "de la base de datos) ocupa la única conexión que admite así; se espera "
                             "hasta 900 segundos a que la deje para ponerla en línea.\n"))
        << r.salida;
    const std::string ruta = d + "/" + c.archivo;
    EXPECT_TRUE(en_linea(ruta));
    EXPECT_EQ(filas_faltantes(ruta, {900001, 900002}), std::vector<std::int64_t>{})
        << leer_si_existe(e.bin() + "/sesion.log") << e.pasos() << r.salida;
    EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
    const auto llegadas = llegadas_de_la_envoltura(e.bin() + "/sesion.log");
    EXPECT_EQ(llegadas.size(), 1u) << leer_si_existe(e.bin() + "/sesion.log");
    cada_sesion_en_su_empresa({}, {d}, llegadas);
  }
}

// Ordinary ERP sessions retry all through the cycle of a database of some size; their refused
// attempts may make the server refuse a tool at its start, which is then tried again.
TEST(UsuariosErp, SessionsRetryingThroughTheCycleOfALargeDatabaseLetItComplete) {
  Ejecucion e({"ACME"}, {"ACME"}, 300000);
  const std::string d = e.datos().ruta();
  const std::string bd = d + "/ACME.fdb";
  const UsuarioErp usuario = usuario_erp_comun(bd);
  Resultado r;
  std::thread corrida([&] { r = e.correr("ACME"); });
  esperar_paso(e, "validacion1");
  SesionesErp sesiones(bd, usuario, 1000000);
  corrida.join();
  std::this_thread::sleep_for(1500ms);
  sesiones.detener();
  const auto confirmadas = sesiones.confirmadas();
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
  EXPECT_FALSE(confirmadas.empty());
  EXPECT_EQ(filas_faltantes(bd, confirmadas), std::vector<std::int64_t>{});
  EXPECT_EQ(contar_filas(bd), 300000 + static_cast<std::int64_t>(confirmadas.size()));
  EXPECT_TRUE(en_linea(bd));
  cada_sesion_en_su_empresa({&sesiones});
}

TEST(Reintentos, AToolThatTheServerRefusesAtItsStartIsTriedAgainAndTheLogSaysSo) {
  struct Caso {
    const char* paso;
    const char* linea;    // the step's line, completed
    const char* destino;  // the tool's last argument, below the data folder
  };
  const Caso casos[] = {
      {"validacion1", "  Diagnosticando base de datos ACME... ok\n", "/ACME.fdb"},
      {"respaldo", "  Respaldando la base de datos ACME... ok\n", "/Respaldos/ACME_MANTENIMIENTO.fbk.tmp"},
      {"restauracion", "  Restaurando respaldo de base de datos ACME... ok\n",
       "/.ACME_RESTAURADA_TEMP_ZTS.{ciclo}.fdb"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.paso);
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    e.inyectar(c.paso, "rechazar_una_vez");
    Resultado r = e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    EXPECT_TRUE(contiene(sin_ciclo(r.salida),
                         std::string(c.linea) + "  El servidor rechazó la herramienta al empezar (database " +
                             d + c.destino + " shutdown); se reintentó 1 vez.\n"))
        << r.salida;
    EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
    EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
  }
}

// The disk fills while the original is set aside: the step fails, the original comes back under
// its name, in service, unchanged, and once there is room again the next run completes.
TEST(Espacio, ADiskThatFillsDuringTheCycleRollsBackAndTheNextRunCompletes) {
  struct Caso {
    const char* paso;
    const char* accion;
    const char* texto;  // the start of the step failure's line, {d} being the data folder
  };
  const Caso casos[] = {
      {"restauracion", "llenar_antes",
       "  Restaurando respaldo de base de datos ACME... \n  *** Ocurrió un error al restaurar la base de "
       "datos "
       "ACME: "},
      {"respaldo", "llenar_despues",
       "  *** No hay espacio libre suficiente en la carpeta {d} para restaurar ACME: se necesitan "},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.accion);
    Ejecucion e({"ACME"}, {"ACME"}, 20000);
    CarpetaTemporal base;
    const std::string d = base.ruta() + "/disco";
    DiscoPequeno disco(d, "48m");
    ASSERT_TRUE(disco.montado());
    e.mover_datos(d);
    const std::string bd = d + "/ACME.fdb";
    const std::string huella = huella_datos(bd);
    escribir_archivo(e.bin() + "/llenar", d + "/relleno");
    e.inyectar(c.paso, c.accion);
    Resultado r = e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    EXPECT_TRUE(contiene(r.salida, reemplazar_d(c.texto, d))) << r.salida;
    EXPECT_TRUE(contiene(r.salida, FALLO)) << r.salida;
    EXPECT_TRUE(en_linea(bd));
    EXPECT_EQ(huella_datos(bd), huella);
    EXPECT_FALSE(fs::exists(d + "/ACME_ANT_TEMP_ZTS.fdb"));
    EXPECT_FALSE(fs::exists(d + "/ACME_RESTAURADA_TEMP_ZTS.fdb"));
    EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));

    fs::remove(d + "/relleno");
    r = e.correr("ACME");
    EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
    EXPECT_EQ(huella_datos(bd), huella);
  }
}

// ACME's cycle keeps its original under ACME_ANT_TEMP_ZTS.fdb: a company of that name, selected or
// not, stops it, and that company itself is refused.
TEST(Nombres, ACompanyNamedLikeAnotherCompanysFilesFailsAndBothDatabasesSurvive) {
  Ejecucion e({"ACME", "ACME_ANT_TEMP_ZTS"}, {"ACME", "ACME_ANT_TEMP_ZTS"});
  const std::string d = e.datos().ruta();
  const std::string huella_acme = huella_datos(d + "/ACME.fdb");
  const std::string huella_otra = huella_datos(d + "/ACME_ANT_TEMP_ZTS.fdb");
  const std::string acme = "  *** El archivo " + d +
                           "/ACME_ANT_TEMP_ZTS.fdb es la base de datos de la empresa ACME_ANT_TEMP_ZTS, y el "
                           "mantenimiento de ACME lo "
                           "usaría como archivo propio; no se procesó y no se movió ni se borró ningún "
                           "archivo. Cambie el nombre de "
                           "una de las dos empresas.\n";
  const std::string otra =
      "  *** El nombre de empresa \"ACME_ANT_TEMP_ZTS\" termina en _ANT_TEMP_ZTS, como los archivos que "
      "sanabase usa durante el mantenimiento de otra empresa, y el de esa empresa podría borrar o mover su "
      "base "
      "de datos; no se procesó. Cambie el nombre de la empresa.\n";
  for (const std::string seleccion : {"ACME,ACME_ANT_TEMP_ZTS", "ACME"}) {
    SCOPED_TRACE(seleccion);
    Resultado r = e.correr(seleccion);
    EXPECT_EQ(r.status, 0) << r.salida;
    EXPECT_TRUE(contiene(r.salida, "Optimización de ACME:\n\n" + acme)) << r.salida;
    EXPECT_EQ(contiene(r.salida, "Optimización de ACME_ANT_TEMP_ZTS:\n\n" + otra), seleccion != "ACME")
        << r.salida;
    EXPECT_TRUE(contiene(r.salida, "0 bases de datos se optimizaron correctamente.\n")) << r.salida;
    EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella_acme);
    EXPECT_EQ(huella_datos(d + "/ACME_ANT_TEMP_ZTS.fdb"), huella_otra);
    EXPECT_EQ(e.pasos(), "");
  }
}

// The data folder's path changes spelling between the interrupted run and the next one.
TEST(Recuperacion, AJournalIsRecoveredHoweverTheDataFolderIsSpelled) {
  for (const std::string forma : {"barra final", "punto", "enlace"}) {
    SCOPED_TRACE(forma);
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    const std::string huella = huella_datos(d + "/ACME.fdb");
    e.inyectar("restauracion", "kill9_solo");
    ASSERT_EQ(e.correr("ACME").status, 128 + 9);
    std::string ruta = d + "/";
    if (forma == "punto") ruta = d + "/.";
    if (forma == "enlace") {
      ruta = e.aux() + "/enlace";
      fs::create_symlink(d, ruta);
    }
    e.escribir_datos_como(ruta);
    Resultado r = e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    EXPECT_EQ(sin_ciclo(r.salida).rfind(
                  "Optimización de ACME:\n  Se encontró un mantenimiento interrumpido de ACME: se "
                  "restituyó la base de datos original desde el archivo " +
                      ruta + "/.ACME_ANT_TEMP_ZTS.{ciclo}.fdb.\n",
                  0),
              0u)
        << r.salida;
    EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
    EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
    EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
  }
}

// A failure that ends the run, then a clean-up that fails as well: the log gives the first cause,
// then the clean-up's; the company keeps what could be put back.
TEST(PrimeraCausa, WhenTheCleanUpFailsTooTheFirstCauseIsLoggedFirst) {
  struct Caso {
    const char* nombre;
    const char* paso;
    const char* accion;
    std::string primera;  // {d} being the data folder; each text runs up to a system error's ": "
    std::string despues;
    bool bd_en_linea;
  };
  const Caso casos[] = {
      {"la base de datos desaparece", "validacion1", "borrar_bd_despues",
       "\n  No fue posible leer el tamaño del archivo {d}/ACME.fdb: ",
       "\n\n  *** Se presentó un error al poner en línea la base de datos respaldada: ", false},
      {"la carpeta de respaldos queda de solo lectura", "respaldo", "solo_lectura_despues",
       "\n  No fue posible renombrar el archivo {d}/Respaldos/ACME_MANTENIMIENTO.fbk.tmp a "
       "{d}/Respaldos/ACME_MANTENIMIENTO.fbk: ",
       "\n\n  No fue posible borrar el archivo {d}/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt: ", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    const std::string huella = huella_datos(d + "/ACME.fdb");
    escribir_archivo(e.bin() + "/solo_lectura", d + "/Respaldos");
    e.inyectar(c.paso, c.accion);
    Resultado r = e.correr("ACME");
    if (std::string(c.accion) == "solo_lectura_despues")
      std::system(("umount '" + d + "/Respaldos'").c_str());
    EXPECT_EQ(r.status, 3) << r.salida;
    const auto primera = r.salida.find(reemplazar_d(c.primera, d));
    const auto despues = r.salida.find(reemplazar_d(c.despues, d));
    ASSERT_NE(primera, std::string::npos) << r.salida;
    ASSERT_NE(despues, std::string::npos) << r.salida;
    EXPECT_LT(primera, despues) << r.salida;
    if (c.bd_en_linea) {
      EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
      EXPECT_EQ(huella_datos(d + "/ACME.fdb"), huella);
    }
  }
}

// A SYSDBA session attaches to the hidden restore right after gbak made it and commits rows, and
// the second validation then fails: the roll-back waits for the session, keeps the restore under a
// name that says so (never deletes it), says so with the sessions it saw, and --status lists it.
// A session that has already left is still seen, in the header's transaction count.
TEST(Recuperacion, ARestoreThatASessionUsedIsKeptByTheRollBack) {
  struct Caso {
    const char* nombre;
    const char* permanencia;  // seconds the session stays after its first row
    bool conectada;           // still attached at the roll-back
  };
  const Caso casos[] = {
      {"la sesión sigue conectada", "4", true},
      {"la sesión ya se fue", "0", false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    const std::string bd = d + "/ACME.fdb";
    const std::string huella = huella_datos(bd);
    escribir_archivo(e.bin() + "/accion", "validacion2 sesion_sysdba_y_fallar\n");
    escribir_archivo(e.bin() + "/permanencia", c.permanencia);

    const Resultado r = e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    const std::string conservada = oculto_de(d, "ACME", "_RESTAURADA_CON_SESIONES_ZTS");
    ASSERT_NE(conservada, "") << r.salida;
    EXPECT_EQ(oculto_de(d, "ACME", "_RESTAURADA_TEMP_ZTS"), "");
    EXPECT_TRUE(contiene(sin_ciclo(r.salida), reemplazar_d("  La restauración no validada "
                                                           "{d}/.ACME_RESTAURADA_TEMP_ZTS.{ciclo}.fdb no se "
                                                           "borró: se usó después de restaurarla (",
                                                           d)))
        << r.salida;
    EXPECT_EQ(contiene(r.salida, "(1 sesión conectada, "), c.conectada) << r.salida;
    EXPECT_TRUE(contiene(r.salida,
                         " transacciones desde la restauración) y puede tener datos que no están en "
                         "la base de datos en servicio."))
        << r.salida;
    EXPECT_TRUE(contiene(r.salida, "Se conservó como " + conservada + "; revísela antes de borrarla.\n"))
        << r.salida;
    // The original is back in service, untouched; the session's rows are in the kept restore.
    EXPECT_TRUE(en_linea(bd));
    EXPECT_EQ(huella_datos(bd), huella);
    EXPECT_EQ(filas_faltantes(conservada, {900001}), std::vector<std::int64_t>{})
        << leer_si_existe(e.bin() + "/sesion.log");
    const Resultado estado = correr_sanabase({"--status", e.configuracion("ACME")});
    EXPECT_TRUE(contiene(estado.salida, conservada)) << estado.salida;

    // The next night keeps it too, and says why.
    const Resultado siguiente = e.correr("ACME");
    EXPECT_TRUE(contiene(siguiente.salida, "  Se conservó el archivo " + conservada +
                                               ", una restauración de un mantenimiento anterior en la que "
                                               "trabajaron sesiones"))
        << siguiente.salida;
    EXPECT_TRUE(contiene(siguiente.salida, "1 bases de datos se optimizaron correctamente.\n"))
        << siguiente.salida;
    EXPECT_TRUE(fs::exists(conservada));
  }
}
