// No company is left shut down, and the server is never the cycle's casualty: an offline step of
// unknown outcome, a session that holds the online step, an administrator's own shutdown and a
// server that stops answering, each with whole runs against the real server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "corrida.h"
#include "fb_fixture.h"
#include "servidor_privado.h"
#include "sesiones_erp.h"
#include "test_util.h"

using namespace std::chrono_literals;

namespace {

// gfix through the server with the administrator's password on its standard input.
void gfix_por_servidor(const std::string& opciones, const std::string& ruta) {
  const std::string orden =
      "(. /etc/firebird/3.0/SYSDBA.password; printf '%s\\n' \"$ISC_PASSWORD\") | "
      "/usr/bin/gfix -user SYSDBA -fetch_password stdin " +
      opciones + " 127.0.0.1:" + ruta + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(orden.c_str()), 0) << orden;
}

// Waits until the administrator can attach again (the session that held the one attachment left).
void esperar_conexion_libre(const std::string& ruta) {
  for (int i = 0; i < 300; ++i) {
    try {
      sanabase::Conexion c = conectar_prueba(ruta);
      c.commit_y_cerrar();
      return;
    } catch (const std::exception&) {
      std::this_thread::sleep_for(100ms);
    }
  }
  FAIL() << "la sesión no dejó " << ruta;
}

// The run's metrics (METRICS_FILE `ajuste`) say that ACME is in service, or out of it.
void metricas_dicen_en_servicio(const Ejecucion& e, const std::string& ajuste, bool en_servicio) {
  const std::string prom = leer_si_existe(metricas_de(ajuste, e.ruta_datos()));
  EXPECT_TRUE(contiene(sin_datos(prom), std::string("sanabase_company_in_service{empresa=\"ACME\"} ") +
                                            (en_servicio ? "1" : "0")))
      << prom;
}

const char* const EXITO = "1 bases de datos se optimizaron correctamente.\n";
const char* const FALLO =
    "0 bases de datos se optimizaron correctamente.\n1 bases de datos no se optimizaron por errores.\n";

}  // namespace

// Each run ends with the company's database in service, or says plainly that it is not (in the
// log, the metrics and --status); the next run finishes what was left. Nothing committed is lost.
TEST(EnServicio, AnOfflineStepOfUnknownOutcomeAHeldOnlineStepAndAnAdministratorsShutdown) {
  struct Caso {
    const char* nombre;
    std::string acciones;     // the wrapper's faults
    const char* permanencia;  // seconds the SYSDBA session holds the database; "" for none
    bool apagada_antes;       // the administrator shut the database down before the run
    std::string texto;        // in the run's output, {d} being the data folder
    const char* resumen;
    std::string pasos;           // the tool steps of the first run; "" for any
    bool fuera_de_servicio;      // the company's database is left out of service by the first run
    bool pendiente;              // the journal stays for the next run
    const char* archivo_sesion;  // where the session committed its rows
  };
  const std::string espera =
      " está fuera de línea y otra sesión (del usuario SYSDBA o del dueño de la base de datos) ocupa la "
      "única conexión que admite así; se espera hasta 5 segundos a que la deje para ponerla en línea.\n";
  const Caso casos[] = {
      {"offline detenido antes de surtir efecto", "offline colgar_antes\n", "", false,
       "  *** Se presentó un error al poner fuera de línea ACME: la herramienta gfix no terminó dentro de su "
       "tiempo límite de 20 segundos y fue detenida.\n",
       FALLO, "offline\n", false, false, ""},
      {"offline detenido después de surtir efecto", "offline colgar_despues\n", "", false,
       "  *** Se presentó un error al poner fuera de línea ACME: la herramienta gfix no terminó dentro de su "
       "tiempo límite de 20 segundos y fue detenida.La base de datos quedó fuera de línea de todos modos; se "
       "pone de nuevo en línea.\n",
       FALLO, "offline\nonline\n", false, false, ""},
      {"sesión breve tras una validación fallida", "validacion1 fallar\nonline sesion_sysdba_antes\n", "2",
       false, "  La base de datos {d}/ACME.fdb" + espera, FALLO, "", false, false, "ACME.fdb"},
      {"sesión larga tras una validación fallida", "validacion1 fallar\nonline sesion_sysdba_antes\n", "12",
       false,
       "LA BASE DE DATOS DE ACME QUEDÓ FUERA DE SERVICIO: otra sesión (del usuario SYSDBA o del dueño de la "
       "base de datos) ocupó la única conexión que admite la base de datos {d}/ACME.fdb durante 5 segundos, "
       "y "
       "nadie más puede conectarse a ella. Cuando esa sesión termine, póngala en servicio con gfix -online "
       "-user SYSDBA -fetch_password stdin 127.0.0.1:{d}/ACME.fdb",
       FALLO, "", true, true, "ACME.fdb"},
      {"sesión breve tras un ciclo exitoso", "online sesion_sysdba_antes\n", "2", false,
       "  La base de datos {d}/.ACME_ANT_TEMP_ZTS.{ciclo}.fdb" + espera, EXITO, "", false, false,
       "ACME_ANT_TEMP_ZTS.fdb"},
      {"sesión larga tras un ciclo exitoso", "online sesion_sysdba_antes\n", "12", false,
       "Otra sesión ocupó la única conexión que admite la base de datos {d}/.ACME_ANT_TEMP_ZTS.{ciclo}.fdb "
       "durante 5 segundos: sigue fuera de línea y la siguiente ejecución la pondrá en línea. La base de "
       "datos "
       "de ACME sí está en servicio.\n",
       EXITO, "", false, true, ".ACME_ANT_TEMP_ZTS"},
      {"cierre del administrador", "", "", true,
       "  *** La base de datos {d}/ACME.fdb de ACME ya estaba fuera de servicio antes del mantenimiento "
       "(cierre total), probablemente por un administrador: no se tocó y no se procesó. Cuando deba volver a "
       "servicio: gfix -online -user SYSDBA -fetch_password stdin 127.0.0.1:{d}/ACME.fdb.\n",
       FALLO, "", true, false, ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    const std::string bd = d + "/ACME.fdb";
    const std::string huella = huella_datos(bd);
    const std::string metricas = e.aux() + "/sanabase.prom";
    const std::vector<std::string> entorno = {"SANABASE_ONLINE_WAIT_SECONDS=5",
                                              "SANABASE_METRICS_FILE=" + metricas};
    escribir_archivo(e.bin() + "/accion", c.acciones);
    if (*c.permanencia) escribir_archivo(e.bin() + "/permanencia", c.permanencia);
    if (c.apagada_antes) gfix_por_servidor("-shut full -force 0", bd);

    Resultado r = e.correr("ACME", "EM", kCreds, entorno);
    EXPECT_EQ(r.status, 0) << r.salida;
    EXPECT_TRUE(contiene(sin_ciclo(r.salida), reemplazar_d(c.texto, d))) << r.salida;
    EXPECT_TRUE(contiene(r.salida, c.resumen)) << r.salida;
    if (!c.pasos.empty()) {
      EXPECT_EQ(e.pasos(), c.pasos);
    }
    metricas_dicen_en_servicio(e, metricas, !c.fuera_de_servicio);
    EXPECT_EQ(fs::exists(diario_de(d, "ACME")), c.pendiente);
    const Resultado estado = correr_sanabase({"--status", e.configuracion("ACME")});
    EXPECT_EQ(contiene(estado.salida, "CRÍTICO: la base de datos " + bd +
                                          " puede estar FUERA DE SERVICIO; "
                                          "póngala en servicio con gfix -online -user SYSDBA -fetch_password "
                                          "stdin 127.0.0.1:" +
                                          bd),
              c.pendiente && c.fuera_de_servicio)
        << estado.salida;
    // Only a successful cycle with nothing pending is up to date.
    const bool al_dia = std::string(c.resumen) == EXITO && !c.pendiente;
    EXPECT_EQ(estado.status, al_dia ? 0 : 2) << estado.salida;

    if (c.apagada_antes) {
      // Untouched: still in full shutdown, which refuses even the administrator.
      EXPECT_THROW(conectar_prueba(bd), std::exception);
      EXPECT_EQ(e.pasos(), "");
      gfix_por_servidor("-online", bd);
    }
    if (*c.archivo_sesion) {
      // The original of a cycle whose online step was held keeps its hidden name until the next run.
      const std::string ruta =
          c.archivo_sesion[0] == '.' ? oculto_de(d, "ACME", "_ANT_TEMP_ZTS") : d + "/" + c.archivo_sesion;
      esperar_conexion_libre(ruta);
      EXPECT_EQ(filas_faltantes(ruta, {900001, 900002}), std::vector<std::int64_t>{})
          << leer_si_existe(e.bin() + "/sesion.log");
      const auto llegadas = llegadas_de_la_envoltura(e.bin() + "/sesion.log");
      EXPECT_EQ(llegadas.size(), 1u) << leer_si_existe(e.bin() + "/sesion.log");
      cada_sesion_en_su_empresa({}, {d}, llegadas);
    }
    if (c.pendiente) {
      r = e.correr("ACME", "EM", kCreds, entorno);
      EXPECT_TRUE(contiene(r.salida, "  Se encontró un mantenimiento interrumpido de ACME: ")) << r.salida;
      EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
      EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
      metricas_dicen_en_servicio(e, metricas, true);
    }
    EXPECT_TRUE(en_linea(bd));
    EXPECT_EQ(contar_filas(bd) - (std::string(c.archivo_sesion) == "ACME.fdb" ? 2 : 0), 500);
    if (std::string(c.archivo_sesion) != "ACME.fdb") {
      EXPECT_EQ(huella_datos(bd), huella);
    }
  }
}

// The server stops answering between two companies (SIGSTOP, as a wedged server does to every
// login): the run ends before BETA's database leaves service, and says why and what to do.
TEST(ServidorDetenido, NoDatabaseLeavesServiceAndTheTextNamesTheCause) {
  const pid_t servidor = pid_servidor();
  // Whatever happens below, the server goes on.
  const ServidorSigue sigue{servidor};

  Ejecucion e({"ACME", "BETA"}, {"ACME", "BETA"});
  const std::string d = e.datos().ruta();
  e.inyectar("online", "detener_servidor_despues ACME");
  // Stopped past BETA's bounded login however slow the build; the test continues it at the end.
  escribir_archivo(e.bin() + "/detencion", "30");
  const auto inicio = std::chrono::steady_clock::now();
  Resultado r = e.correr("ACME,BETA");
  const auto duracion = std::chrono::steady_clock::now() - inicio;
  ::kill(servidor, SIGCONT);

  EXPECT_EQ(r.status, 3) << r.salida;
  EXPECT_TRUE(
      contiene(r.salida, "El servidor Firebird no responde: un inicio de sesión en 127.0.0.1:" + d +
                             "/BETA.fdb no terminó en 10 segundos. Reinicie el servidor Firebird "
                             "(systemctl restart firebird3.0); si los inicios de sesión siguen sin "
                             "responder, detenga el servidor, mueva a otra carpeta el archivo "
                             "/tmp/firebird/fb12_trace y vuelva a iniciarlo. La base de datos de BETA "
                             "no se puso fuera de servicio, ni la de ninguna empresa después de ella."))
      << r.salida;
  EXPECT_LT(duracion, 60s);
  EXPECT_EQ(e.pasos(), "offline\nvalidacion1\nrespaldo\nrestauracion\nvalidacion2\nonline\n");
  EXPECT_FALSE(fs::exists(diario_de(d, "BETA")));
  EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
  EXPECT_TRUE(en_linea(d + "/BETA.fdb"));
  EXPECT_TRUE(en_linea(d + "/ACME.fdb"));
}

// The server stalls (SIGSTOP) past the online step's 20-second limit, at the closing online step
// after a failed step or during the last checks before the restore takes the company's name: the
// step is tried again once the server answers, within ONLINE_WAIT_SECONDS. A stall longer than that
// wait is said plainly, in the log and the metrics, and the next run finishes it.
TEST(EnServicio, TheClosingOnlineStepOutlivesAStalledServer) {
  if (!en_servidor_privado()) {
    ASSERT_EQ(0, correr_en_servidor_privado());
    return;
  }
  struct Caso {
    const char* nombre;
    const char* acciones;
    const char* detencion;  // seconds the server stays stopped
    const char* espera;     // ONLINE_WAIT_SECONDS
    std::string texto;      // in the run's output, {d} being the data folder
    int status;
    bool fuera_de_servicio;  // left out of service by the first run
  };
  const std::string sin_respuesta =
      "  El servidor Firebird no respondió al paso en línea de la base de datos {d}/ACME.fdb (la herramienta "
      "gfix no terminó dentro de su tiempo límite de 20 segundos y fue detenida); sigue fuera de línea y se "
      "reintenta en cuanto el servidor responda, hasta ";
  const Caso casos[] = {
      {"paso en línea tras una validación fallida", "validacion1 fallar\nonline detener_servidor_antes\n",
       "30", "120",
       sin_respuesta +
           "120 segundos.\n  El servidor volvió a responder y la base de datos {d}/ACME.fdb está en línea.\n",
       0, false},
      {"últimas comprobaciones antes del nombre final", "validacion2 detener_servidor_despues\n", "45", "120",
       "El servidor volvió a responder y la base de datos {d}/ACME.fdb está en línea.\n", 3, false},
      {"detención más larga que la espera", "validacion1 fallar\nonline detener_servidor_antes\n", "50", "25",
       "LA BASE DE DATOS DE ACME QUEDÓ FUERA DE SERVICIO: el servidor Firebird no respondió al paso en línea "
       "de la base de datos {d}/ACME.fdb durante 25 segundos. Cuando el servidor responda, póngala en "
       "servicio "
       "con gfix -online -user SYSDBA -fetch_password stdin 127.0.0.1:{d}/ACME.fdb",
       3, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Ejecucion e({"ACME"}, {"ACME"});
    const std::string d = e.datos().ruta();
    const std::string bd = d + "/ACME.fdb";
    const std::string huella = huella_datos(bd);
    const std::string ajuste = e.aux() + "/sanabase.prom";
    const std::vector<std::string> entorno = {std::string("SANABASE_ONLINE_WAIT_SECONDS=") + c.espera,
                                              "SANABASE_METRICS_FILE=" + ajuste};
    escribir_archivo(e.bin() + "/accion", c.acciones);
    escribir_archivo(e.bin() + "/detencion", c.detencion);
    const ServidorSigue sigue{pid_servidor()};

    Resultado r = e.correr("ACME", "EM", kCreds, entorno);
    EXPECT_EQ(r.status, c.status) << r.salida;
    EXPECT_TRUE(contiene(sin_ciclo(r.salida), reemplazar_d(c.texto, d))) << r.salida;
    metricas_dicen_en_servicio(e, ajuste, !c.fuera_de_servicio);
    ::kill(pid_servidor(), SIGCONT);
    if (!c.fuera_de_servicio) {
      EXPECT_TRUE(en_linea(bd));
    }
    // What the first run left pending, the next one finishes.
    if (fs::exists(diario_de(d, "ACME"))) {
      r = e.correr("ACME", "EM", kCreds, entorno);
      EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
    }
    EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
    EXPECT_TRUE(en_linea(bd));
    EXPECT_EQ(huella_datos(bd), huella);
  }
}

// The run is killed once its offline step took effect, and an attachment whose process is gone then
// holds the one attachment of the shut-down database (measured: the server refuses a SYSDBA login,
// gfix -online and a multi-user shutdown, and a forced full shutdown returns success and frees
// nothing): the log names the processes that hold connections to the server, or that none does,
// and says that only a restart of the server frees such an attachment; --status says so too. Once
// the attachment goes, the next run brings the database online.
TEST(EnServicio, AnAttachmentWhoseProcessIsGoneIsNamedAndNoCommandThatCannotWorkIsAdvised) {
  if (!en_servidor_privado()) {
    ASSERT_EQ(0, correr_en_servidor_privado());
    return;
  }
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string bd = d + "/ACME.fdb";
  const std::string huella = huella_datos(bd);
  e.inyectar("offline", "kill9_despues");
  e.correr("ACME");
  ASSERT_TRUE(fs::exists(diario_de(d, "ACME")));

  const std::string pid_hijo = e.aux() + "/sesion_sin_proceso";
  const std::string orden =
      "(. /etc/firebird/3.0/SYSDBA.password; printf '%s\\n' \"$ISC_PASSWORD\") | python3 " +
      std::string(SANABASE_TESTS_DIR) + "/apoyo/fake_tools/sesion_sin_proceso.py 127.0.0.1:" + bd + " " +
      pid_hijo;
  ASSERT_EQ(std::system(orden.c_str()), 0) << orden;
  const std::string hijo = leer_archivo(pid_hijo);
  EXPECT_THROW(conectar_prueba(bd), std::exception);

  const std::vector<std::string> entorno = {"SANABASE_ONLINE_WAIT_SECONDS=3"};
  const std::string reinicio =
      "el servidor Firebird no permite terminarla ni poner la base de datos en línea (rechaza la conexión de "
      "SYSDBA y gfix -online, y un cierre forzado no la termina): solo reiniciar el servidor la libera "
      "(systemctl restart firebird3.0); después ejecute sanabase, que la pondrá en línea antes que nada.";
  Resultado r = e.correr("ACME", "EM", kCreds, entorno);
  EXPECT_TRUE(contiene(r.salida, "LA BASE DE DATOS DE ACME QUEDÓ FUERA DE SERVICIO")) << r.salida;
  EXPECT_TRUE(contiene(
      r.salida, " Los procesos de esta máquina con una conexión abierta al servidor Firebird son " + hijo +
                    " (python3); si la sesión es de uno de ellos, terminarlo la libera. Si "
                    "no es de ningún proceso vivo (por ejemplo, una herramienta detenida a "
                    "la fuerza), " +
                    reinicio))
      << r.salida;

  // Seen from where no process of that attachment shows, as when none is left.
  const std::string salida = e.aux() + "/aislada.txt";
  const std::string aislada = "SANABASE_ONLINE_WAIT_SECONDS=3 unshare --pid --fork --mount-proc " +
                              std::string(SANABASE_BIN) + " " + e.configuracion("ACME") + " " + e.logs() +
                              " > " + salida + " 2>&1";
  std::system(aislada.c_str());
  EXPECT_TRUE(
      contiene(leer_archivo(salida),
               " Ningún proceso de esta máquina tiene una conexión abierta al servidor Firebird: si la "
               "sesión tampoco es de otra máquina, quedó en el servidor sin proceso que la use (por "
               "ejemplo, una herramienta detenida a la fuerza), y " +
                   reinicio))
      << leer_archivo(salida);

  const Resultado estado = correr_sanabase({"--status", e.configuracion("ACME")});
  EXPECT_TRUE(contiene(estado.salida,
                       "si gfix responde que la base de datos está cerrada (\"shutdown\"), otra "
                       "conexión ocupa la única que admite: termine esa sesión, o, si no queda "
                       "ningún proceso de ella, reinicie el servidor Firebird (systemctl restart "
                       "firebird3.0) y ejecute sanabase"))
      << estado.salida;

  ASSERT_EQ(::kill(std::stoi(hijo), SIGKILL), 0);
  r = e.correr("ACME", "EM", kCreds, entorno);
  EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
  EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
  EXPECT_TRUE(en_linea(bd));
  EXPECT_EQ(huella_datos(bd), huella);
}

// The run dies as its offline step starts, and that step's gfix goes on without it: the next run
// stops it before it looks at the database, and says so. Left running, it would shut the database
// down whenever it got to it, after the next run had found it in service and no journal was left.
TEST(EnServicio, AToolOfAKilledRunIsStoppedBeforeTheNextRunLooksAtTheDatabase) {
  Ejecucion e({"ACME"}, {"ACME"});
  const std::string d = e.datos().ruta();
  const std::string bd = d + "/ACME.fdb";
  const std::string huella = huella_datos(bd);
  e.inyectar("offline", "kill9_y_pausar");
  Resultado r = e.correr("ACME");
  EXPECT_EQ(r.status, 128 + 9) << r.salida;
  const pid_t huerfano = std::stoi(leer_archivo(e.bin() + "/huerfano"));
  ASSERT_EQ(::kill(huerfano, 0), 0) << "la herramienta de la ejecución muerta ya no corre";

  r = e.correr("ACME");
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_EQ(r.salida.rfind("Se detuvo el proceso " + std::to_string(huerfano) +
                               " (gfix), una herramienta que una ejecución interrumpida dejó en curso.\n",
                           0),
            0u)
      << r.salida;
  EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
  EXPECT_NE(::kill(huerfano, 0), 0);

  // Had it lived, it would now shut the database down.
  escribir_archivo(e.bin() + "/continuar", "");
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(en_linea(bd));
  EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
  EXPECT_EQ(huella_datos(bd), huella);

  // A run with nothing left behind says nothing of it.
  r = e.correr("ACME");
  EXPECT_TRUE(contiene(r.salida, EXITO)) << r.salida;
  EXPECT_FALSE(contiene(r.salida, "Se detuvo el proceso")) << r.salida;
}
