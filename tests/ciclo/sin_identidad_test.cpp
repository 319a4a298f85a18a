// The server finds an open database by the file identity it read from the path before opening it.
// An attachment that looked up a vacant name and opened the file renamed there a moment later leaves
// that database open with no identity, and any attachment to a missing file (another company's name
// while its cycle has it vacant) is then given it. The server's open of the company's file is held
// back with strace, so that the moment between the look-up and the open is caught every time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "ciclo/archivos_ciclo.h"
#include "corrida.h"
#include "ejecucion/errores.h"
#include "fb_fixture.h"
#include "firebird/estado_bd.h"
#include "servidor_privado.h"
#include "test_util.h"
#include "util/archivos.h"

using namespace sanabase;
using namespace std::chrono_literals;

namespace {

// While it lives, every open of `ruta` by the server waits `retraso` before the kernel looks the
// path up (strace's syscall injection on the server's threads).
class AperturaRetrasada {
 public:
  AperturaRetrasada(const std::string& ruta, std::chrono::milliseconds retraso)
      : ruta_(ruta), bitacora_(carpeta_.ruta() + "/strace") {
    const std::string servidor = std::to_string(pid_servidor());
    const std::string inyeccion = "inject=openat:delay_enter=" + std::to_string(retraso.count() * 1000);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("strace", "strace", "-f", "-qq", "-p", servidor.c_str(), "-P", ruta.c_str(), "-e",
               "trace=openat", "-e", inyeccion.c_str(), "-o", bitacora_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Attached once the server's first thread has a tracer; its other threads follow at once.
    const std::string estado = "/proc/" + servidor + "/status";
    for (int i = 0; i < 200 && !contiene(leer_archivo(estado), "TracerPid:\t" + std::to_string(pid_)); ++i)
      std::this_thread::sleep_for(25ms);
    std::this_thread::sleep_for(300ms);
  }
  ~AperturaRetrasada() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  bool rastreando() const {
    return contiene(leer_archivo("/proc/" + std::to_string(pid_servidor()) + "/status"),
                    "TracerPid:\t" + std::to_string(pid_));
  }
  // Waits until the server has started the session's own open of the path, held back by now. The
  // server first attaches to the file for its mapping rules, which opens it read-write and then
  // read-only while it is missing; the session's open is the third.
  bool esperar_apertura() const {
    const std::string apertura = "openat(AT_FDCWD, \"" + ruta_ + "\"";
    for (int i = 0; i < 600; ++i) {
      const std::string bitacora = fs::exists(bitacora_) ? leer_archivo(bitacora_) : "";
      int vistas = 0;
      for (std::size_t p = bitacora.find(apertura); p != std::string::npos;
           p = bitacora.find(apertura, p + 1))
        ++vistas;
      if (vistas >= 3) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

 private:
  std::string ruta_;
  CarpetaTemporal carpeta_;
  std::string bitacora_;
  pid_t pid_ = -1;
};

// A SYSDBA attachment to `ruta` and the MON$DATABASE_NAME it read, or neither when it could not
// attach; it stays attached while the object lives.
struct Sesion {
  std::optional<sanabase::Conexion> conexion;
  std::optional<std::string> base;

  explicit Sesion(const std::string& ruta) {
    try {
      conexion.emplace(conectar_prueba(ruta));
      auto cursor = conexion->cursor();
      cursor.ejecutar("SELECT TRIM(CAST(MON$DATABASE_NAME AS VARCHAR(1000))) FROM MON$DATABASE");
      const auto fila = cursor.primera();
      if (fila) base = (*fila)[0];
    } catch (const std::exception&) {
      conexion.reset();
    }
  }
};

bool hay_strace() {
  return std::system("strace -V >/dev/null 2>&1") == 0;
}

using DarNombre = std::function<void(const std::string&, const std::string&)>;

// A session attaching to `acme`, its open held back `retraso`, and `dar_nombre` giving that name to
// the file set aside under `apartada` once the session is caught between its look-up and its open.
struct Atrapada {
  std::unique_ptr<Sesion> sesion;
  bool rastreando = false;
  bool en_apertura = false;
};
Atrapada atrapar_en_la_apertura(const std::string& acme, const std::string& apartada,
                                std::chrono::milliseconds retraso, const DarNombre& dar_nombre) {
  Atrapada a;
  AperturaRetrasada retenida(acme, retraso);
  a.rastreando = retenida.rastreando();
  std::thread hilo([&] { a.sesion = std::make_unique<Sesion>(acme); });
  a.en_apertura = retenida.esperar_apertura();
  if (a.en_apertura) dar_nombre(apartada, acme);
  hilo.join();
  return a;
}

}  // namespace

// An attachment to ACME's vacant name caught between its look-up and its open while a file takes
// the name: with a plain rename it opens the file and the server then gives that database to
// BETA's vacant name; through the reserve it finds the reserve and nothing is left without an
// identity, unless the open is held back longer than the reserve stands, which the check names.
TEST(SinIdentidad, AFileTakesACompanysNameWithoutLendingItsDatabaseToAVacantName) {
  if (!en_servidor_privado()) {
    ASSERT_EQ(0, correr_en_servidor_privado());
    return;
  }
  if (!hay_strace()) GTEST_SKIP() << "strace no está instalado";
  struct Caso {
    const char* nombre;
    DarNombre dar_nombre;
    std::chrono::milliseconds retraso;
    bool queda_sin_identidad;
  };
  const Caso casos[] = {
      {"un simple renombre",
       [](const std::string& o, const std::string& d) { renombrar_sin_reemplazar(o, d); }, 400ms, true},
      {"a través de la reserva",
       [](const std::string& o, const std::string& d) { dar_nombre_de_empresa(o, d, "ACME"); }, 400ms, false},
      {"a través de la reserva, con la apertura detenida más que la reserva",
       [](const std::string& o, const std::string& d) { dar_nombre_de_empresa(o, d, "ACME"); }, 2500ms, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaDatos datos({"ACME", "BETA"}, 10);
    registrar_perfiles_de_la_corrida(datos.ruta_config());
    const std::string acme = datos.ruta_bd("ACME"), beta = datos.ruta_bd("BETA");
    const std::string apartada = datos.ruta() + "/.ACME_ANT_TEMP_ZTS.20270101_000000_1_1.fdb";
    renombrar_sin_reemplazar(acme, apartada);
    Atrapada atrapada = atrapar_en_la_apertura(acme, apartada, c.retraso, c.dar_nombre);
    ASSERT_TRUE(atrapada.rastreando);
    ASSERT_TRUE(atrapada.en_apertura);
    std::unique_ptr<Sesion> sesion = std::move(atrapada.sesion);
    // The session caught in its open reached ACME's database, or the reserve and nothing; it stays,
    // as the ERP's sessions do, and keeps what it opened.
    const std::optional<std::string> si_queda =
        c.queda_sin_identidad ? std::optional<std::string>(acme) : std::nullopt;
    if (c.queda_sin_identidad || sesion->base) {
      EXPECT_EQ(sesion->base, acme);
    }
    const Sesion despues(acme);
    ASSERT_EQ(despues.base, acme);
    renombrar_sin_reemplazar(beta, beta + ".aparte");
    EXPECT_EQ(Sesion(beta).base, si_queda);
    EXPECT_EQ(base_sin_identidad(datos.ruta() + "/NINGUNA.fdb"), si_queda);
    if (c.queda_sin_identidad) {
      EXPECT_EQ(
          fallo_de([&] { checar_sin_base_sin_identidad(beta, "BETA", MomentoSonda::antes_de_apartar); }),
          "*** El servidor Firebird da la base de datos " + acme +
              " a cualquier archivo que no existe (una sesión la abrió mientras su archivo tomaba su "
              "nombre): mientras el nombre " +
              beta +
              " no existiera, las sesiones que lo usan llegarían a esa base de datos, así que la base de "
              "datos de BETA no se movió. Cierre todas las sesiones de " +
              acme +
              " (gfix -shut -force 0 y gfix -online) para que el servidor la abra de nuevo con su archivo.");
    } else {
      EXPECT_NO_THROW(checar_sin_base_sin_identidad(beta, "BETA", MomentoSonda::antes_de_apartar));
    }
    // ACME's file holds its name; the reserve, where used, stays empty and closed to everyone.
    EXPECT_EQ(contar_filas(acme), 10);
    EXPECT_FALSE(fs::exists(apartada));
    const std::string reserva = ruta_reserva(datos.ruta(), "ACME");
    if (fs::exists(reserva)) {
      EXPECT_EQ(fs::file_size(reserva), 0u);
      EXPECT_EQ(fs::status(reserva).permissions(), fs::perms::none);
    }
    sesion.reset();
  }
}

namespace {

const char* const FALLO =
    "0 bases de datos se optimizaron correctamente.\n1 bases de datos no se optimizaron por errores.\n";

// Leaves ACME's database open with no identity, as a session caught in its open while a plain rename
// gave the file its name leaves it; the session stays while the object lives.
std::unique_ptr<Sesion> dejar_sin_identidad(const std::string& carpeta, const std::string& acme) {
  const std::string apartada = carpeta + "/.ACME_ANT_TEMP_ZTS.20270101_000000_1_1.fdb";
  renombrar_sin_reemplazar(acme, apartada);
  return atrapar_en_la_apertura(acme, apartada, 400ms, renombrar_sin_reemplazar).sesion;
}

}  // namespace

// While the server gives a missing file's attachments ACME's database, BETA's cycle does not leave
// its name vacant, or, when that began while BETA's name was vacant, does not give the name to the
// restore: BETA fails, its original back under its name, in service with every row.
TEST(SinIdentidad, ACycleKeepsItsNameWhileTheServerHoldsADatabaseWithNoIdentity) {
  if (!en_servidor_privado()) {
    ASSERT_EQ(0, correr_en_servidor_privado());
    return;
  }
  if (!hay_strace()) GTEST_SKIP() << "strace no está instalado";
  struct Caso {
    const char* nombre;
    const char* pausa;  // the step of BETA's cycle before which ACME's database loses its identity
    std::string efecto;
  };
  const Caso casos[] = {
      {"antes de la corrida", "", "así que la base de datos de BETA no se movió."},
      {"mientras el nombre de BETA estaba libre", "validacion2",
       "la restauración no tomó el nombre y la base de datos original vuelve a su nombre."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const std::vector<std::string> dos = {"ACME", "BETA"};
    Ejecucion e(dos, dos, 200);
    const std::string d = e.datos().ruta();
    const std::string acme = d + "/ACME.fdb", beta = d + "/BETA.fdb";
    registrar_perfiles_de_la_corrida(e.datos().ruta_config());
    std::unique_ptr<Sesion> sesion;
    Resultado r;
    if (*c.pausa == '\0') {
      sesion = dejar_sin_identidad(d, acme);
      r = e.correr("BETA");
    } else {
      e.inyectar(c.pausa, "pausar");
      std::thread corrida([&] { r = e.correr("BETA"); });
      for (int i = 0; i < 1200 && !contiene(e.pasos(), c.pausa); ++i) std::this_thread::sleep_for(50ms);
      sesion = dejar_sin_identidad(d, acme);
      escribir_archivo(e.bin() + "/continuar", "");
      corrida.join();
    }
    ASSERT_EQ(sesion->base, acme);
    EXPECT_TRUE(contiene(r.salida, "*** El servidor Firebird da la base de datos " + acme +
                                       " a cualquier archivo que no existe"))
        << r.salida;
    EXPECT_TRUE(contiene(r.salida, c.efecto)) << r.salida;
    EXPECT_TRUE(contiene(r.salida, FALLO)) << r.salida;
    EXPECT_TRUE(en_linea(beta));
    EXPECT_EQ(contar_filas(beta), 200);
    EXPECT_EQ(oculto_de(d, "BETA", "_ANT_TEMP_ZTS"), "");
    EXPECT_EQ(oculto_de(d, "BETA", "_RESTAURADA_TEMP_ZTS"), "");
    EXPECT_FALSE(fs::exists(diario_de(d, "BETA")));
  }
}

// A run killed while the reserve stands under the company's name: the next run takes the link away
// and gives the name to the validated restore, which holds every row, in service.
TEST(SinIdentidad, ARunKilledWhileTheReserveHoldsTheNameLeavesItToTheNextRun) {
  Ejecucion e({"ACME"}, {"ACME"}, 300);
  const std::string d = e.datos().ruta();
  const std::string acme = d + "/ACME.fdb", reserva = ruta_reserva(d, "ACME");
  auto es_la_reserva = [&] {
    struct stat de_bd, de_reserva;
    return ::lstat(acme.c_str(), &de_bd) == 0 && ::lstat(reserva.c_str(), &de_reserva) == 0 &&
           de_bd.st_ino == de_reserva.st_ino;
  };
  bool matada = false;
  const Resultado primera = correr_sanabase({e.configuracion("ACME"), e.logs()}, {}, "", [&](pid_t pid) {
    for (int i = 0; i < 20000 && !matada; ++i) {
      if (es_la_reserva()) matada = ::kill(pid, SIGKILL) == 0;
      std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(matada) << primera.salida;
  ASSERT_TRUE(es_la_reserva());

  const Resultado r = e.correr("ACME");
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_TRUE(
      contiene(r.salida, "Se quitó del nombre " + acme + " la reserva " + reserva +
                             ", que dejó un mantenimiento interrumpido mientras un archivo tomaba ese "
                             "nombre."))
      << r.salida;
  EXPECT_TRUE(contiene(r.salida, "1 bases de datos se optimizaron correctamente.\n")) << r.salida;
  EXPECT_FALSE(es_la_reserva());
  EXPECT_TRUE(en_linea(acme));
  EXPECT_EQ(contar_filas(acme), 300);
  EXPECT_FALSE(fs::exists(diario_de(d, "ACME")));
}
