// "sanabase --check": a good configuration, each kind of wrong one, and that it changes nothing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "ejecucion/mensajes.h"
#include "ejecucion/metricas.h"
#include "fb_fixture.h"
#include "test_util.h"
#include "util/descriptor.h"

namespace fs = std::filesystem;
using namespace sanabase;

namespace {

// A TCP socket on 127.0.0.1 at a port the system picks: listening (the kernel completes each
// connection, nobody answers), or closed again, a port where nobody listens.
class PuertoLocal {
 public:
  // The zeroed address leaves port 0, which asks the kernel for a free port at bind. The
  // constructor then reads the chosen number back, so tests running side by side need no agreed
  // port.
  explicit PuertoLocal(bool escuchar) {
    fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the size of the buffer and writes back the size it used, so it
    // must hold the full structure size before the call.
    socklen_t largo = sizeof dir;
    // The steps short-circuit in order: getsockname has a port to report only after bind has
    // succeeded, and listen is tried only when the caller wants a listener. The first failing step
    // leads to the exception.
    if (!fd_ || ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0 ||
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&dir), &largo) != 0 ||
        (escuchar && ::listen(fd_.get(), 16) != 0)) {
      throw std::runtime_error("no se pudo preparar el puerto local");
    }
    // The kernel hands the port over in network byte order, and ntohs turns it into the plain
    // number that the SQL rows and expected texts use.
    puerto_ = ntohs(dir.sin_port);
    // The number is stored before the descriptor is closed, because getsockname needs the open
    // socket. puerto() therefore still answers for a closed port.
    if (!escuchar) fd_.reset();
  }
  int puerto() const { return puerto_; }

 private:
  Fd fd_;
  int puerto_ = 0;
};

// A data folder with ACME (known, with a file) and a notice account on SMTP (a listener on this
// machine), a log folder, a settings file and a configuration file, all of which a case may spoil
// before the check runs.
class Revision {
 public:
  // Both companies are registered, but only ACME has a database file. BETA thus serves the cases
  // where the system knows the company and its file is missing.
  Revision() : datos_({"ACME", "BETA"}, {"ACME"}, 50) {
    fs::create_directories(logs());
    // smtp_ is a member, so it is already listening when this body runs, and the row can carry its
    // real port. The port check then finds a listener without any outside server.
    ejecutar_sql(datos_.ruta_config(), "INSERT INTO SERVIDORES_CORREO VALUES (1, 'N', '127.0.0.1', " +
                                           std::to_string(smtp_.puerto()) + ")");
    ejecutar_sql(datos_.ruta_config(),
                 "INSERT INTO CUENTAS_CORREO VALUES ('avisos@example.com', 'x', NULL, 'A', NULL, 1)");
    escribir_archivo(ajustes(), "BLOWFISH_KEY=0123456789\n");
    claves_ = {{"VERSION_ARCHIVO", "1.0"},
               {"TIPO_PROCESO", "O"},
               {"TIPO_DB", "EM"},
               {"EMPRESAS_SELECCIONADAS", "ACME"},
               {"RUTA_CONEX", datos_.ruta()},
               {"RUTA_GBAK", "/usr/bin/gbak"},
               {"RUTA_SYSDBA_PASSWORD", kCreds},
               {"DESTINATARIOS", "dba@example.com"}};
  }
  const CarpetaDatos& datos() const { return datos_; }
  std::string aux() const { return aux_.ruta(); }
  std::string logs() const { return aux_.ruta() + "/logs"; }
  std::string ajustes() const { return aux_.ruta() + "/sanabase.conf"; }
  std::string conf() const { return aux_.ruta() + "/conf.txt"; }
  // Returns the live map, so a case can change, add or erase keys. Nothing reaches the disk until
  // revisar() or correr() writes the file again.
  std::map<std::string, std::string>& claves() { return claves_; }
  int puerto_smtp() const { return smtp_.puerto(); }
  // Reads the whole file and writes it back with the new text at its end. The text must bring its
  // own final newline, or the next addition would join its last line.
  void agregar_ajustes(const std::string& lineas) const {
    escribir_archivo(ajustes(), leer_archivo(ajustes()) + lineas);
  }

  // Writes each pair as it stands, with no trimming or quoting, so a case can produce a malformed
  // line just by putting blanks or a second = in a key or value.
  void escribir_conf() const {
    std::string texto;
    for (const auto& [k, v] : claves_) texto += k + "=" + v + "\n";
    escribir_archivo(conf(), texto);
  }

  // A real run of the same configuration.
  Resultado correr() {
    escribir_conf();
    // The environment variable points the program at the fixture's own settings file, so a case
    // controls the settings through ajustes().
    return correr_sanabase({conf(), logs()}, {"SANABASE_SETTINGS=" + ajustes()});
  }

  // Arguments after the configuration file default to the log folder, and an empty list counts as
  // none given. The configuration is rewritten first, so edits made through claves() since the
  // last call take effect.
  Resultado revisar(std::vector<std::string> extra = {}) {
    escribir_conf();
    std::vector<std::string> args = {"--check", conf()};
    if (extra.empty()) extra = {logs()};
    args.insert(args.end(), extra.begin(), extra.end());
    return correr_sanabase(args, {"SANABASE_SETTINGS=" + ajustes()});
  }

 private:
  // As a member, the listener stays open for the whole life of the fixture, through repeated
  // checks and runs of the same case.
  PuertoLocal smtp_{true};
  CarpetaDatos datos_;
  CarpetaTemporal aux_;
  std::map<std::string, std::string> claves_;
};

// Every path under the folders with its kind and, for files other than databases, content; a
// database file's header page changes with any attachment, so only its size counts.
std::map<std::string, std::string> foto(const std::vector<std::string>& carpetas) {
  std::map<std::string, std::string> r;
  for (const auto& c : carpetas) {
    // The walk leaves out the starting folder itself and keys each entry by its full path. A file
    // that is created, deleted or renamed therefore makes two snapshots differ, even when no
    // content changed.
    for (const auto& e : fs::recursive_directory_iterator(c)) {
      const std::string ruta = e.path().string();
      // Folders are told apart first, because the other branches ask for a size or read content,
      // which only makes sense for files.
      if (e.is_directory()) {
        r[ruta] = "carpeta";
      } else if (e.path().extension() == ".fdb") {
        r[ruta] = "bd " + std::to_string(e.file_size());
      } else {
        r[ruta] = leer_archivo(ruta);
      }
    }
  }
  return r;
}

}  // namespace

// Compares the whole output, so the wording, the order of the lines and the defaults shown for
// settings that are not set are all fixed here. Three checks share one fixture: the plain one, one
// with optional destinations set, and one without recipients.
TEST(Revision, GoodConfigurationIsOkLineByLineAndChangesNothing) {
  Revision rev;
  // The file has to exist before the first snapshot. revisar() writes it as well, and a conf.txt
  // that appeared only then would look like a change made by the check. Writing it again with
  // equal content is harmless, since the snapshot holds no times.
  rev.escribir_conf();
  const auto antes = foto({rev.datos().ruta(), rev.aux()});
  Resultado r = rev.revisar();
  EXPECT_EQ(r.status, 0) << r.salida;
  const std::string d = rev.datos().ruta();
  // No key names gfix, yet a line is expected for it in the same folder as the configured gbak.
  EXPECT_EQ(r.salida,
            "Archivo de configuración " + rev.conf() +
                "... ok\n"
                "Destinatarios... ok\n"
                "Credenciales del servidor en " +
                kCreds +
                "... ok\n"
                "Herramienta gbak /usr/bin/gbak... ok\n"
                "Herramienta gfix /usr/bin/gfix... ok\n"
                "Carpeta de datos " +
                d + "... ok\nCarpeta de respaldos " + d + "/Respaldos... ok\nCarpeta de log " + rev.logs() +
                "... ok\nAjustes de sanabase en " + rev.ajustes() +
                "... ok\n"
                "Empresas en mantenimiento a la vez (PARALLEL_COMPANIES): 1... ok\n"
                "Espera del paso en línea por una sesión que ocupa la base de datos "
                "(ONLINE_WAIT_SECONDS): 900 s... ok\n"
                "Tiempo sin avance que se admite a gbak (TOOL_STALL_SECONDS): 1800 s... ok\n"
                "Recolección de basura durante el respaldo (BACKUP_COLLECT_GARBAGE): yes... ok\n"
                "Días que se guardan los logs (LOGS_KEPT_DAYS): 90... ok\n"
                "Hora límite para terminar el mantenimiento (MAINTENANCE_DEADLINE): sin límite... ok\n"
                "Empresa \"ACME\": registrada en el sistema... ok\n"
                "Empresa \"ACME\": archivo " +
                d +
                "/ACME.fdb... ok\n"
                "Empresa \"ACME\": espacio libre... ok\n"
                "Empresa \"ACME\": usuarios conectados... ok\n"
                "Cuenta de correo de avisos del sistema... ok\n"
                "Ruta de envío de la cuenta avisos@example.com... ok\n"
                "Puerto " +
                std::to_string(rev.puerto_smtp()) +
                " del servidor SMTP 127.0.0.1... ok\n"
                "Ajuste BLOWFISH_KEY para SMTP con TLS (127.0.0.1)... ok\n");
  // No backup folder, no log file, no journal, no settings or configuration change.
  EXPECT_EQ(foto({rev.datos().ruta(), rev.aux()}), antes);

  // A copy folder and a metrics file are checked when set; LOGS_KEPT_DAYS=0 keeps every log.
  fs::create_directories(rev.aux() + "/copias");
  // Only the folder is made, not the metrics file. The later snapshot comparison thus also proves
  // that checking METRICS_FILE does not create it.
  fs::create_directories(rev.aux() + "/metricas");
  // LOGS_KEPT_DAYS is written with blanks around the = and is still expected to be read as 0. The
  // settings file accepts that form, unlike the configuration file, where a blank before the =
  // makes the key unrecognised.
  rev.agregar_ajustes("BACKUP_COPY_DIR=" + rev.aux() + "/copias\nMETRICS_FILE=" + rev.aux() +
                      "/metricas/sanabase.prom\nLOGS_KEPT_DAYS = 0\n");
  // Taken after the new folders and settings are in place, so that only what the second check
  // itself does could make a difference.
  const auto con_destinos = foto({rev.datos().ruta(), rev.aux()});
  r = rev.revisar();
  EXPECT_EQ(r.status, 0) << r.salida;
  const std::string dias = "Días que se guardan los logs (LOGS_KEPT_DAYS): 0, se guardan todos... ok\n";
  // This must stop the test when the line is missing, since substr with npos as its start would
  // throw instead of reporting the output.
  ASSERT_NE(r.salida.find(dias), std::string::npos) << r.salida;
  // Cuts from the log-days line up to the first company line. The blank in "Empresa " matters:
  // without it the search would stop at the earlier line "Empresas en mantenimiento a la vez", and
  // the length would come out wrong.
  EXPECT_EQ(r.salida.substr(r.salida.find(dias), r.salida.find("Empresa ") - r.salida.find(dias)),
            dias + "Carpeta de copias de los respaldos (BACKUP_COPY_DIR) " + rev.aux() +
                "/copias... ok\n"
                "Archivo de métricas (METRICS_FILE) " +
                archivo_metricas_de_datos(rev.aux() + "/metricas/sanabase.prom", rev.datos().ruta()) +
                "... ok\n"
                "Hora límite para terminar el mantenimiento (MAINTENANCE_DEADLINE): sin límite... ok\n");
  EXPECT_EQ(foto({rev.datos().ruta(), rev.aux()}), con_destinos);

  // Without recipients there is no mail to check, and that is not a fault.
  rev.claves()["DESTINATARIOS"] = "";
  r = rev.revisar();
  EXPECT_EQ(r.status, 0) << r.salida;
  // Taking everything from the ACME users line to the end also proves that no account, port or key
  // line follows the note about missing recipients.
  EXPECT_EQ(
      r.salida.substr(r.salida.rfind("Empresa \"ACME\": usuarios")),
      "Empresa \"ACME\": usuarios conectados... ok\nCorreo: sin destinatarios, la corrida no enviará el "
      "log... ok\n");
}

// Each case spoils one thing in a fresh fixture, and the test looks at the first line that is not
// ok. That line must start with the case's line and contain its reason.
TEST(Revision, EachWrongSettingIsNamedAndTheStatusIsThree) {
  struct Caso {
    const char* nombre;
    std::function<void(Revision&)> estropear;
    std::string linea;   // the start of the failing line, up to and including "... "
    std::string motivo;  // a part of its reason
  };
  const std::vector<Caso> casos = {
      {"clave ausente", [](Revision& r) { r.claves().erase("RUTA_GBAK"); }, "Archivo de configuración ",
       "Falta la clave \"RUTA_GBAK\" en el archivo de configuración "},
      {"otro proceso", [](Revision& r) { r.claves()["TIPO_PROCESO"] = "X"; }, "Archivo de configuración ",
       "es para otro proceso"},
      {"otra versión", [](Revision& r) { r.claves()["VERSION_ARCHIVO"] = "2.0"; },
       "Archivo de configuración ", "no es compatible"},
      {"destinatario inválido",
       [](Revision& r) { r.claves()["DESTINATARIOS"] = "dba@example.com;sin-arroba"; }, "Destinatarios... ",
       "no válidas (no se enviará el correo): sin-arroba"},
      {"credenciales ausentes", [](Revision& r) { r.claves()["RUTA_SYSDBA_PASSWORD"] = r.aux() + "/no-hay"; },
       "Credenciales del servidor en ", "no-hay"},
      {"credenciales rechazadas",
       [](Revision& r) {
         // The file exists and is well formed, so reading it succeeds and the refusal has to come
         // from the Firebird server. That sets this case apart from the one with a missing file.
         escribir_archivo(r.aux() + "/malas", "ISC_USER=SYSDBA\nISC_PASSWORD=\"no-es-la-clave\"\n");
         r.claves()["RUTA_SYSDBA_PASSWORD"] = r.aux() + "/malas";
       },
       "Credenciales del servidor en ", "user name and password are not defined"},
      {"gbak ausente", [](Revision& r) { r.claves()["RUTA_GBAK"] = r.aux() + "/bin/gbak"; },
       "Herramienta gbak ", "no existe o no es un archivo"},
      {"gbak que no es de Firebird",
       [](Revision& r) {
         fs::create_directories(r.aux() + "/bin");
         // A script that succeeds without printing anything: it exists and runs, so only the test
         // of what the tool is can turn it down.
         escribir_archivo(r.aux() + "/bin/gbak", "#!/bin/sh\nexit 0\n");
         // Without the execute permission the case could fail for another reason than the one it
         // is about.
         fs::permissions(r.aux() + "/bin/gbak", fs::perms::owner_all);
         r.claves()["RUTA_GBAK"] = r.aux() + "/bin/gbak";
       },
       "Herramienta gbak ", "no parece la herramienta de Firebird"},
      {"carpeta de datos ausente", [](Revision& r) { r.claves()["RUTA_CONEX"] = r.aux() + "/no-hay"; },
       "Carpeta de datos ", "no existe o no es una carpeta"},
      {"carpeta de log ausente", [](Revision& r) { fs::remove(r.logs()); }, "Carpeta de log ",
       "seguiría sin archivo de log"},
      {"empresas a la vez fuera de límites",
       [](Revision& r) {
         // 0 is just under the accepted range of 1 to 32.
         escribir_archivo(r.ajustes(), leer_archivo(r.ajustes()) + "PARALLEL_COMPANIES=0\n");
       },
       "Ajustes de sanabase en ", "El ajuste PARALLEL_COMPANIES debe ser un número entero entre 1 y 32."},
      {"empresa desconocida", [](Revision& r) { r.claves()["EMPRESAS_SELECCIONADAS"] = "ACME,GAMMA"; },
       "Empresa \"GAMMA\": registrada en el sistema... ", "el sistema no la conoce"},
      {"archivo de la empresa ausente", [](Revision& r) { r.claves()["EMPRESAS_SELECCIONADAS"] = "BETA"; },
       "Empresa \"BETA\": archivo ", "no existe"},
      {"sin cuenta de avisos",
       [](Revision& r) { ejecutar_sql(r.datos().ruta_config(), "DELETE FROM CUENTAS_CORREO"); },
       "Cuenta de correo de avisos del sistema... ", "No se encontraron cuentas"},
      {"carpeta de copias ausente",
       [](Revision& r) { r.agregar_ajustes("BACKUP_COPY_DIR = " + r.aux() + "/no-hay\n"); },
       "Carpeta de copias de los respaldos (BACKUP_COPY_DIR) ",
       "la carpeta no existe o no es una carpeta: ningún respaldo se copiaría"},
      {"carpeta de copias que es un archivo",
       [](Revision& r) { r.agregar_ajustes("BACKUP_COPY_DIR=" + r.conf() + "\n"); },
       "Carpeta de copias de los respaldos (BACKUP_COPY_DIR) ", "la carpeta no existe o no es una carpeta"},
      {"carpeta de métricas ausente",
       [](Revision& r) { r.agregar_ajustes("METRICS_FILE=" + r.aux() + "/no-hay/sanabase.prom\n"); },
       "Archivo de métricas (METRICS_FILE) ",
       "/no-hay no existe o no es una carpeta: las métricas no se escribirían"},
      {"archivo de métricas que es una carpeta",
       [](Revision& r) { r.agregar_ajustes("METRICS_FILE=" + r.logs() + "\n"); },
       "Archivo de métricas (METRICS_FILE) ", "es una carpeta: las métricas no se escribirían"},
      {"SMTP sin su clave", [](Revision& r) { escribir_archivo(r.ajustes(), "# vacío\n"); },
       "Ajuste BLOWFISH_KEY para SMTP con TLS (127.0.0.1)... ", "Falta el ajuste BLOWFISH_KEY"},
      {"Gmail sin su cliente",
       [](Revision& r) {
         // The provider moves the account to the Gmail route, while the settings file still holds
         // only BLOWFISH_KEY, so ZTS_CLIENT_ID is missing.
         ejecutar_sql(r.datos().ruta_config(), "UPDATE SERVIDORES_CORREO SET PROVEEDOR_AUTENTICACION = 'G'");
       },
       "Ajuste ZTS_CLIENT_ID para API de Gmail... ", "Falta el ajuste ZTS_CLIENT_ID"},
      {"proveedor desconocido",
       [](Revision& r) {
         ejecutar_sql(r.datos().ruta_config(), "UPDATE SERVIDORES_CORREO SET PROVEEDOR_AUTENTICACION = 'Z'");
       },
       "Ruta de envío de la cuenta avisos@example.com... ", "proveedor de autenticación desconocido: \"Z\""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    // A new fixture for each case keeps one fault from hiding or adding to the next.
    Revision rev;
    // The damage comes before revisar() writes conf.txt, so edits to the keys reach the check. The
    // case that gives conf() as its copy folder also relies on this: by the time the check looks,
    // a regular file stands at that path.
    c.estropear(rev);
    Resultado r = rev.revisar();
    EXPECT_EQ(r.status, 3) << r.salida;
    // The first line that is not ok names the cause; checks that depend on it may fail after it.
    std::string primera_fallida;
    for (size_t i = 0, fin; i < r.salida.size(); i = fin + 1) {
      fin = r.salida.find('\n', i);
      const std::string linea = r.salida.substr(i, fin - i);
      // "... ok" is 6 characters. For "Destinatarios... ok", 19 long, the comparison starts at 13.
      // The length is tested first because the subtraction would wrap around on a shorter line,
      // which counts as not ok.
      if (linea.size() < 6 || linea.compare(linea.size() - 6, 6, "... ok") != 0) {
        primera_fallida = linea;
        break;
      }
    }
    // rfind with position 0 looks only at the start, so this is a prefix test. If every line was
    // ok, primera_fallida is empty and both expectations fail.
    EXPECT_EQ(primera_fallida.rfind(c.linea, 0), 0u) << r.salida;
    EXPECT_NE(primera_fallida.find(c.motivo), std::string::npos) << r.salida;
  }
}

// The line of --check's output that begins with `inicio`.
std::string linea_de(const std::string& salida, const std::string& inicio) {
  for (size_t i = 0, fin; i < salida.size(); i = fin + 1) {
    fin = salida.find('\n', i);
    const std::string linea = salida.substr(i, fin - i);
    // The first match wins, so a prefix shared by several lines has to be long enough to pick the
    // right one.
    if (linea.rfind(inicio, 0) == 0) return linea;
    // A last line without a newline gives npos, and adding 1 to that would wrap to 0 and start the
    // search over.
    if (fin == std::string::npos) break;
  }
  // A text that no expected line equals, so the failed comparison itself tells which line was
  // missing.
  return "(no está la línea «" + inicio + "»)";
}

// --check and a real run of the same configuration decide alike: what --check fails, the run
// refuses for the same reason, and what --check passes, the run goes through with.
TEST(Revision, CheckAndRunAgree) {
  struct Acuerdo {
    std::string linea;    // --check's line about the case, up to and including "... "
    std::string motivo;   // its reason; empty when both accept
    std::string corrida;  // what the run writes of the same decision
  };
  struct Caso {
    std::string nombre;
    // Spoils the fixture and returns the expected texts in one step, because those texts hold
    // temporary paths that exist only once the fixture does.
    std::function<Acuerdo(Revision&)> preparar;
  };
  const std::string ruta_bd = "Empresa \"ACME\": archivo ";
  std::vector<Caso> casos = {
      {"a known company with its file",
       [&](Revision& r) {
         // Without recipients the run sends no mail. Otherwise it would turn to the fixture's
         // listener, which accepts connections but gives no reply.
         r.claves()["DESTINATARIOS"] = "";
         return Acuerdo{ruta_bd + r.datos().ruta_bd("ACME") + "... ", "",
                        "1 bases de datos se optimizaron correctamente.\n"};
       }},
      {"a company the system does not know",
       [](Revision& r) {
         r.claves()["DESTINATARIOS"] = "";
         r.claves()["EMPRESAS_SELECCIONADAS"] = "GAMMA";
         return Acuerdo{"Empresa \"GAMMA\": registrada en el sistema... ",
                        "el sistema no la conoce: la corrida la omitirá",
                        "  " + mensaje_ignorar_empresas() + "\n  GAMMA\n"};
       }},
      {"a known company whose name holds a slash",
       [](Revision& r) {
         r.claves()["DESTINATARIOS"] = "";
         r.claves()["EMPRESAS_SELECCIONADAS"] = "A/B";
         // The company is registered so that the check gets past "registrada en el sistema" and
         // the name itself is what fails. Its slash would turn the file name into a path through a
         // folder A.
         ejecutar_sql(r.datos().ruta_config(), "INSERT INTO EMPRESAS VALUES (99, 'A/B', 'Empresa A/B')");
         const std::string motivo =
             "El nombre de empresa \"A/B\" no sirve como nombre de archivo de base de datos; no se procesó.";
         return Acuerdo{"Empresa \"A/B\": archivo " + r.datos().ruta_bd("A/B") + "... ", motivo,
                        "Optimización de A/B:\n\n  *** " + motivo + "\n"};
       }},
      {"a settings file the run refuses",
       [](Revision& r) {
         r.claves()["DESTINATARIOS"] = "";
         // Replaces the whole settings file, BLOWFISH_KEY included. That adds no second fault,
         // since without recipients no mail route is checked.
         escribir_archivo(r.ajustes(), "BACKUPS_KEPT=muchos\n");
         const std::string motivo = "El ajuste BACKUPS_KEPT debe ser un número entero entre 1 y 1000.";
         return Acuerdo{"Ajustes de sanabase en " + r.ajustes() + "... ", motivo, "\n  " + motivo + "\n"};
       }},
  };
  for (const char* clave : {"TIPO_PROCESO", "VERSION_ARCHIVO", "TIPO_DB", "RUTA_CONEX",
                            "RUTA_SYSDBA_PASSWORD", "RUTA_GBAK", "EMPRESAS_SELECCIONADAS"}) {
    // The lambda copies the pointer to the key's literal. The cases run after this loop has ended,
    // so a reference to the loop variable would dangle.
    casos.push_back(
        {std::string("no key ") + clave, [clave](Revision& r) {
           r.claves().erase(clave);
           const std::string motivo = std::string("Falta la clave \"") + clave +
                                      "\" en el archivo de configuración " + r.conf() + ".";
           return Acuerdo{"Archivo de configuración " + r.conf() + "... ", motivo, "\n  " + motivo + "\n"};
         }});
  }
  // Each route without one of its settings; the account is the fixture's, its provider changed.
  struct Ruta {
    const char* proveedor;
    const char* clave;
    const char* nombre;   // as --check names the route
    const char* ajustes;  // the settings file, without that setting
    bool por_contrasena;  // SMTP tells a missing key as a password it cannot decrypt
  };
  // The two Gmail rows each leave the other setting in place, so exactly one is missing and the
  // message must name that one. The recipients stay set in these cases, because the run has to
  // reach the mail step.
  for (const Ruta& ruta :
       {Ruta{"N", "BLOWFISH_KEY", "SMTP con TLS (127.0.0.1)", "", true},
        Ruta{"G", "ZTS_CLIENT_ID", "API de Gmail", "ZTS_CLIENT_SECRET=s3cr3t0-de-prueba\n", false},
        Ruta{"G", "ZTS_CLIENT_SECRET", "API de Gmail", "ZTS_CLIENT_ID=1234-abc.apps.googleusercontent.com\n",
             false},
        Ruta{"M", "CLIENT_ID", "Microsoft Graph", "", false}}) {
    casos.push_back({std::string("route ") + ruta.proveedor + " without " + ruta.clave, [ruta](Revision& r) {
                       ejecutar_sql(r.datos().ruta_config(),
                                    std::string("UPDATE SERVIDORES_CORREO SET PROVEEDOR_AUTENTICACION = '") +
                                        ruta.proveedor + "'");
                       // Overwrites instead of appending, so the fixture's BLOWFISH_KEY is gone
                       // and only the settings of the row remain.
                       escribir_archivo(r.ajustes(), ruta.ajustes);
                       const std::string motivo = std::string("Falta el ajuste ") + ruta.clave +
                                                  " (archivo de ajustes de sanabase o variable de entorno "
                                                  "SANABASE_" +
                                                  ruta.clave + ").";
                       // The check gives the bare reason for each route, while the run wraps it:
                       // SMTP reports it as a password that could not be decrypted, the others
                       // behind the general error prefix.
                       const std::string linea = ruta.por_contrasena ? mensaje_error_decrypt_pass(motivo)
                                                                     : std::string(PREFIJO_ERROR) + motivo;
                       return Acuerdo{std::string("Ajuste ") + ruta.clave + " para " + ruta.nombre + "... ",
                                      motivo, mensaje_enviando_correo() + "  " + linea + "\n"};
                     }});
  }
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Revision rev;
    const Acuerdo a = c.preparar(rev);
    const Resultado revision = rev.revisar();
    // The whole line is compared, so the reason must match to its last character. An empty reason
    // stands for "ok" here and for status 0 below.
    EXPECT_EQ(linea_de(revision.salida, a.linea), a.linea + (a.motivo.empty() ? "ok" : a.motivo))
        << revision.salida;
    EXPECT_EQ(revision.status, a.motivo.empty() ? 0 : 3) << revision.salida;
    // The real run comes second on the same fixture. It may change databases and backups, whereas
    // the check before it leaves the state as it was prepared.
    const Resultado corrida = rev.correr();
    EXPECT_NE(corrida.salida.find(a.corrida), std::string::npos) << corrida.salida;
  }
}

// Each set-up mistake gets a line that names it, and the run, where it stops, says the same.
TEST(Revision, SetUpMistakesAreNamedExactly) {
  struct Caso {
    const char* nombre;
    std::function<void(Revision&)> estropear;
    // A function, not a string, because the text depends on the paths of the fixture the case runs
    // with.
    std::function<std::string(Revision&)> linea;    // --check's whole line about it
    std::function<std::string(Revision&)> corrida;  // the run's general failure report; empty: not run
  };
  const std::string malas_claves = "ISC_USER=SYSDBA\nISC_PASSWORD=\"no-es-la-clave\"\n";
  const std::string no_definidos =
      "Your user name and password are not defined. Ask your database administrator to set up a Firebird "
      "login.";
  const std::vector<Caso> casos = {
      {"blanks around the = of a key",
       [](Revision& r) {
         // With the blank in the key and the blank in the value, the file gets "RUTA_CONEX = " and
         // then the path. The copy must come before the erase, since operator[] on an erased key
         // would create an empty value. The new key sorts into the same place, hence "línea 3".
         r.claves()["RUTA_CONEX "] = " " + r.claves()["RUTA_CONEX"];
         r.claves().erase("RUTA_CONEX");
       },
       [](Revision& r) {
         return "Archivo de configuración " + r.conf() +
                "... Falta la clave \"RUTA_CONEX\" en el archivo de " + "configuración " + r.conf() +
                ": la clave \"RUTA_CONEX \" (línea 3) tiene espacios alrededor de =, y así no se reconoce.";
       },
       [](Revision& r) {
         return "Falta la clave \"RUTA_CONEX\" en el archivo de configuración " + r.conf() +
                ": la clave \"RUTA_CONEX \" (línea 3) tiene espacios alrededor de =, y así no se reconoce.";
       }},
      {"a second = in a value", [](Revision& r) { r.claves()["RUTA_GBAK"] = "/usr/bin/gbak=x"; },
       [](Revision& r) {
         // The line reads RUTA_GBAK=/usr/bin/gbak=x. The value ends at the second =, so
         // "/usr/bin/gbak" is used and "=x" is reported as dropped. That tool exists, so the check
         // has to complain about the line and not the tool.
         return "Archivo de configuración " + r.conf() +
                "... el valor de RUTA_GBAK en la línea 4 tiene un segundo =: se toma \"/usr/bin/gbak\" y se "
                "descarta \"=x\"";
       },
       nullptr},
      {"a company name with a blank after the comma",
       [](Revision& r) { r.claves()["EMPRESAS_SELECCIONADAS"] = "ACME, BETA"; },
       [](Revision&) -> std::string {
         // Splitting "ACME, BETA" at the comma leaves " BETA" with its blank. BETA itself is
         // registered, so the blank alone makes the company unknown.
         return "Empresa \" BETA\": registrada en el sistema... el sistema no la conoce así escrita, con "
                "espacios al principio: la corrida la omitirá; quite los espacios de EMPRESAS_SELECCIONADAS";
       },
       nullptr},
      {"a refused password",
       [&](Revision& r) {
         escribir_archivo(r.aux() + "/malas", malas_claves);
         r.claves()["RUTA_SYSDBA_PASSWORD"] = r.aux() + "/malas";
       },
       [&](Revision& r) {
         return "Credenciales del servidor en " + r.aux() +
                "/malas... El servidor Firebird rechazó el usuario " + "SYSDBA y su contraseña del archivo " +
                r.aux() +
                "/malas. No fue posible consultar al servidor Firebird qué bases de datos tiene abiertas: " +
                no_definidos;
       },
       [&](Revision& r) {
         return "El servidor Firebird rechazó el usuario SYSDBA y su contraseña del archivo " + r.aux() +
                "/malas. " + no_definidos;
       }},
      {"no configuration database",
       [](Revision& r) { fs::rename(r.datos().ruta_config(), r.aux() + "/Config.fdb"); },
       [](Revision& r) {
         return "Carpeta de datos " + r.datos().ruta() + "... no tiene la base de configuración " +
                r.datos().ruta_config();
       },
       [](Revision& r) {
         return "No existe la base de datos de configuración " + r.datos().ruta_config() +
                " (RUTA_CONEX debe ser la carpeta de datos del sistema, con System/Config.fdb).";
       }},
      {"an unknown setting", [](Revision& r) { r.agregar_ajustes("BACKUP_KEPT=3\n"); },
       [](Revision& r) {
         return "Ajustes de sanabase en " + r.ajustes() + "... La línea 2 del archivo de ajustes " +
                r.ajustes() + " no nombra un ajuste conocido: BACKUP_KEPT (¿quiso decir BACKUPS_KEPT?).";
       },
       nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Revision rev;
    c.estropear(rev);
    const Resultado r = rev.revisar();
    EXPECT_EQ(r.status, 3) << r.salida;
    const std::string esperada = c.linea(rev);
    // The expected text up to and including its first "... " finds the line, and then the whole
    // line is compared. A wrong reason thus shows up as a difference between two texts, not as a
    // missing line.
    EXPECT_EQ(linea_de(r.salida, esperada.substr(0, esperada.find("... ") + 4)), esperada) << r.salida;
    // One line says it: no company or mail check repeats the client's error.
    EXPECT_EQ(r.salida.find("I/O error"), std::string::npos) << r.salida;
    // A case given nullptr has an empty function here and ends with the check.
    if (!c.corrida) continue;
    const Resultado corrida = rev.correr();
    // The failure report is the last paragraph of the output, so the text after the final blank
    // line must be the report and nothing more.
    EXPECT_EQ(corrida.salida.substr(corrida.salida.rfind("\n\n") + 2), "  " + c.corrida(rev) + "\n")
        << corrida.salida;
  }
}

// --check opens a connection to the account's SMTP server and port, as the run's send would first
// do, and says why it could not; nothing is sent.
TEST(Revision, SmtpServerThatDoesNotListenIsNamedWithTheReason) {
  Revision rev;
  // Its port was free a moment ago and has no listener now. A connection over loopback is refused
  // at once, without waiting for a timeout.
  const PuertoLocal cerrado(false);
  const std::string puerto = std::to_string(cerrado.puerto());
  ejecutar_sql(rev.datos().ruta_config(), "UPDATE SERVIDORES_CORREO SET PUERTO = " + puerto);
  Resultado r = rev.revisar();
  EXPECT_EQ(r.status, 3) << r.salida;
  EXPECT_EQ(
      linea_de(r.salida, "Puerto "),
      "Puerto " + puerto + " del servidor SMTP 127.0.0.1... no fue posible conectar: Connection refused");

  // The .invalid domain is reserved and does not resolve, so this reaches the failure of the name
  // lookup, which comes before any connection.
  ejecutar_sql(rev.datos().ruta_config(),
               "UPDATE SERVIDORES_CORREO SET SERVIDOR = 'smtp.no-existe.invalid', PUERTO = 465");
  r = rev.revisar();
  EXPECT_EQ(r.status, 3) << r.salida;
  // Only the text up to the opening parenthesis is compared, because what follows is the
  // resolver's own message and differs between systems.
  EXPECT_EQ(
      linea_de(r.salida, "Puerto ")
          .rfind("Puerto 465 del servidor SMTP smtp.no-existe.invalid... no fue posible conectar: no se "
                 "encontró la dirección de smtp.no-existe.invalid (",
                 0),
      0u)
      << r.salida;
}

// Root writes anywhere but on a read-only file system: a copy folder or a metrics folder there is
// refused with the system's reason.
TEST(Revision, ReadOnlyCopyAndMetricsFoldersAreRefused) {
  Revision rev;
  const std::string solo_lectura = rev.aux() + "/solo-lectura";
  // The folder has to exist before the mount, which needs it as its mount point.
  fs::create_directories(solo_lectura);
  struct Montaje {
    std::string carpeta;
    bool montado;
    // Unmounts on every way out of the test, a failed assertion included. montaje is declared
    // after rev and so is destroyed first, which frees the mount before the fixture's folders go.
    ~Montaje() {
      // Skipped when the mount failed, since there is nothing to undo.
      if (montado) std::system(("umount '" + carpeta + "'").c_str());
    }
  } montaje{solo_lectura,
            std::system(("mount -t tmpfs -o ro,size=1m tmpfs '" + solo_lectura + "'").c_str()) == 0};
  // Mounting needs privileges. Without the mount the folder would be an ordinary writable one, and
  // the expectations below would mean nothing.
  ASSERT_TRUE(montaje.montado);
  // Both settings point into the same read-only folder, so one check shows both refusals, each
  // with its own consequence.
  rev.agregar_ajustes("BACKUP_COPY_DIR=" + solo_lectura + "\nMETRICS_FILE=" + solo_lectura +
                      "/sanabase.prom\n");
  const Resultado r = rev.revisar();
  EXPECT_EQ(r.status, 3) << r.salida;
  EXPECT_EQ(linea_de(r.salida, "Carpeta de copias"),
            "Carpeta de copias de los respaldos (BACKUP_COPY_DIR) " + solo_lectura +
                "... no se puede escribir en la carpeta (el sistema de archivos es de solo lectura): ningún "
                "respaldo se copiaría");
  EXPECT_EQ(linea_de(r.salida, "Archivo de métricas"),
            "Archivo de métricas (METRICS_FILE) " +
                archivo_metricas_de_datos(solo_lectura + "/sanabase.prom", rev.datos().ruta()) +
                "... no se puede escribir en la carpeta " + solo_lectura +
                " (el sistema de archivos es de solo lectura): las métricas no se escribirían");
}

TEST(Revision, AttachedUsersAreListed) {
  Revision rev;
  // Holds an attachment to ACME's database while the check runs, which is what makes the
  // connected-users line fail.
  ConexionAbierta otra(rev.datos().ruta_bd("ACME"));
  Resultado r = rev.revisar();
  EXPECT_EQ(r.status, 3);
  // The comparison stops after "Proceso: ", because the process name and what follows depend on
  // where the test runs.
  EXPECT_NE(
      r.salida.find("Empresa \"ACME\": usuarios conectados... hay usuarios conectados, el paso fuera de "
                    "línea fallaría: ['Usuario: SYSDBA - Proceso: "),
      std::string::npos)
      << r.salida;
  otra.cerrar();
}

TEST(Revision, BadArgumentCountPrintsItsUsage) {
  Resultado r = correr_sanabase({"--check"});
  // Wrong usage gives 2, apart from the 3 that a failed check gives, so a caller can tell a bad
  // command line from a bad configuration.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.salida.rfind("Parametros incorrectos.\nuso: sanabase --check", 0), 0u) << r.salida;
}
