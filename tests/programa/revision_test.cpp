// "sanabase --check": a good configuration, each kind of wrong one, and that it changes nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>

#include "ejecucion/mensajes.h"
#include "fb_fixture.h"
#include "test_util.h"

namespace fs = std::filesystem;
using namespace sanabase;

namespace {

const std::string kCreds = "/etc/firebird/3.0/SYSDBA.password";

// A data folder with ACME (known, with a file) and a notice account on SMTP, a log folder, a
// settings file and a configuration file, all of which a case may spoil before the check runs.
class Revision {
 public:
  Revision() : datos_({"ACME", "BETA"}, {"ACME"}, 50) {
    fs::create_directories(logs());
    ejecutar_sql(datos_.ruta_config(),
                 "INSERT INTO SERVIDORES_CORREO VALUES (1, 'N', 'smtp.example.com', 465)");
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
  std::map<std::string, std::string>& claves() { return claves_; }

  void escribir_conf() const {
    std::string texto;
    for (const auto& [k, v] : claves_) texto += k + "=" + v + "\n";
    escribir_archivo(conf(), texto);
  }

  // A real run of the same configuration.
  Resultado correr() {
    escribir_conf();
    return correr_sanabase({conf(), logs()}, {"SANABASE_SETTINGS=" + ajustes()});
  }

  Resultado revisar(std::vector<std::string> extra = {}) {
    escribir_conf();
    std::vector<std::string> args = {"--check", conf()};
    if (extra.empty()) extra = {logs()};
    args.insert(args.end(), extra.begin(), extra.end());
    return correr_sanabase(args, {"SANABASE_SETTINGS=" + ajustes()});
  }

 private:
  CarpetaDatos datos_;
  CarpetaTemporal aux_;
  std::map<std::string, std::string> claves_;
};

// Every path under the folders with its kind and, for files other than databases, content; a
// database file's header page changes with any attachment, so only its size counts.
std::map<std::string, std::string> foto(const std::vector<std::string>& carpetas) {
  std::map<std::string, std::string> r;
  for (const auto& c : carpetas) {
    for (const auto& e : fs::recursive_directory_iterator(c)) {
      const std::string ruta = e.path().string();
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

TEST(Revision, GoodConfigurationIsOkLineByLineAndChangesNothing) {
  Revision rev;
  rev.escribir_conf();
  const auto antes = foto({rev.datos().ruta(), rev.aux()});
  Resultado r = rev.revisar();
  EXPECT_EQ(r.status, 0) << r.salida;
  const std::string d = rev.datos().ruta();
  EXPECT_EQ(r.salida, "Archivo de configuración " + rev.conf() +
                          "... ok\n"
                          "Destinatarios... ok\n"
                          "Credenciales del servidor en " +
                          kCreds +
                          "... ok\n"
                          "Herramienta gbak /usr/bin/gbak... ok\n"
                          "Herramienta gfix /usr/bin/gfix... ok\n"
                          "Carpeta de datos " +
                          d + "... ok\nCarpeta de respaldos " + d + "/Respaldos... ok\nCarpeta de log " +
                          rev.logs() + "... ok\nAjustes de sanabase en " + rev.ajustes() +
                          "... ok\n"
                          "Empresas en mantenimiento a la vez (PARALLEL_COMPANIES): 1... ok\n"
                          "Espera del paso en línea por una sesión que ocupa la base de datos "
                          "(ONLINE_WAIT_SECONDS): 900 s... ok\n"
                          "Tiempo sin avance que se admite a gbak (TOOL_STALL_SECONDS): 1800 s... ok\n"
                          "Hora límite para terminar el mantenimiento (MAINTENANCE_DEADLINE): sin límite... ok\n"
                          "Empresa \"ACME\": registrada en el sistema... ok\n"
                          "Empresa \"ACME\": archivo " +
                          d +
                          "/ACME.fdb... ok\n"
                          "Empresa \"ACME\": espacio libre... ok\n"
                          "Empresa \"ACME\": usuarios conectados... ok\n"
                          "Cuenta de correo de avisos del sistema... ok\n"
                          "Ruta de envío de la cuenta avisos@example.com... ok\n"
                          "Puerto 465 del servidor SMTP smtp.example.com... ok\n"
                          "Ajuste BLOWFISH_KEY para SMTP con TLS (smtp.example.com)... ok\n");
  // No backup folder, no log file, no journal, no settings or configuration change.
  EXPECT_EQ(foto({rev.datos().ruta(), rev.aux()}), antes);

  // Without recipients there is no mail to check, and that is not a fault.
  rev.claves()["DESTINATARIOS"] = "";
  r = rev.revisar();
  EXPECT_EQ(r.status, 0) << r.salida;
  EXPECT_EQ(
      r.salida.substr(r.salida.rfind("Empresa \"ACME\": usuarios")),
      "Empresa \"ACME\": usuarios conectados... ok\nCorreo: sin destinatarios, la corrida no enviará el "
      "log... ok\n");
}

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
         escribir_archivo(r.aux() + "/malas", "ISC_USER=SYSDBA\nISC_PASSWORD=\"no-es-la-clave\"\n");
         r.claves()["RUTA_SYSDBA_PASSWORD"] = r.aux() + "/malas";
       },
       "Credenciales del servidor en ", "user name and password are not defined"},
      {"gbak ausente", [](Revision& r) { r.claves()["RUTA_GBAK"] = r.aux() + "/bin/gbak"; },
       "Herramienta gbak ", "no existe o no es un archivo"},
      {"gbak que no es de Firebird",
       [](Revision& r) {
         fs::create_directories(r.aux() + "/bin");
         escribir_archivo(r.aux() + "/bin/gbak", "#!/bin/sh\nexit 0\n");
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
      {"SMTP sin su clave", [](Revision& r) { escribir_archivo(r.ajustes(), "# vacío\n"); },
       "Ajuste BLOWFISH_KEY para SMTP con TLS (smtp.example.com)... ", "Falta el ajuste BLOWFISH_KEY"},
      {"SMTP en el puerto de STARTTLS",
       [](Revision& r) {
         ejecutar_sql(r.datos().ruta_config(), "UPDATE SERVIDORES_CORREO SET PUERTO = 587");
       },
       "Puerto 587 del servidor SMTP smtp.example.com... ",
       "el puerto 587 espera texto sin cifrar y STARTTLS, y el programa solo usa TLS implícito: configure la "
       "cuenta con el puerto 465"},
      {"SMTP en el puerto 25",
       [](Revision& r) { ejecutar_sql(r.datos().ruta_config(), "UPDATE SERVIDORES_CORREO SET PUERTO = 25"); },
       "Puerto 25 del servidor SMTP smtp.example.com... ", "el puerto 25 espera texto sin cifrar"},
      {"Gmail sin su cliente",
       [](Revision& r) {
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
    Revision rev;
    c.estropear(rev);
    Resultado r = rev.revisar();
    EXPECT_EQ(r.status, 3) << r.salida;
    // The first line that is not ok names the cause; checks that depend on it may fail after it.
    std::string primera_fallida;
    for (size_t i = 0, fin; i < r.salida.size(); i = fin + 1) {
      fin = r.salida.find('\n', i);
      const std::string linea = r.salida.substr(i, fin - i);
      if (linea.size() < 6 || linea.compare(linea.size() - 6, 6, "... ok") != 0) {
        primera_fallida = linea;
        break;
      }
    }
    EXPECT_EQ(primera_fallida.rfind(c.linea, 0), 0u) << r.salida;
    EXPECT_NE(primera_fallida.find(c.motivo), std::string::npos) << r.salida;
  }
}

// The line of --check's output that begins with `inicio`.
std::string linea_de(const std::string& salida, const std::string& inicio) {
  for (size_t i = 0, fin; i < salida.size(); i = fin + 1) {
    fin = salida.find('\n', i);
    const std::string linea = salida.substr(i, fin - i);
    if (linea.rfind(inicio, 0) == 0) return linea;
    if (fin == std::string::npos) break;
  }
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
    std::function<Acuerdo(Revision&)> preparar;
  };
  const std::string ruta_bd = "Empresa \"ACME\": archivo ";
  std::vector<Caso> casos = {
      {"a known company with its file",
       [&](Revision& r) {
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
         ejecutar_sql(r.datos().ruta_config(), "INSERT INTO EMPRESAS VALUES (99, 'A/B', 'Empresa A/B')");
         const std::string motivo =
             "El nombre de empresa \"A/B\" no sirve como nombre de archivo de base de datos; no se procesó.";
         return Acuerdo{"Empresa \"A/B\": archivo " + r.datos().ruta_bd("A/B") + "... ", motivo,
                        "Optimización de A/B:\n\n  *** " + motivo + "\n"};
       }},
      {"a settings file the run refuses",
       [](Revision& r) {
         r.claves()["DESTINATARIOS"] = "";
         escribir_archivo(r.ajustes(), "BACKUPS_KEPT=muchos\n");
         const std::string motivo = "El ajuste BACKUPS_KEPT debe ser un número entero entre 1 y 1000.";
         return Acuerdo{"Ajustes de sanabase en " + r.ajustes() + "... ", motivo, "\n  " + motivo + "\n"};
       }},
  };
  for (const char* clave : {"TIPO_PROCESO", "VERSION_ARCHIVO", "TIPO_DB", "RUTA_CONEX",
                            "RUTA_SYSDBA_PASSWORD", "RUTA_GBAK", "EMPRESAS_SELECCIONADAS"}) {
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
  for (const Ruta& ruta :
       {Ruta{"N", "BLOWFISH_KEY", "SMTP con TLS (smtp.example.com)", "", true},
        Ruta{"G", "ZTS_CLIENT_ID", "API de Gmail", "ZTS_CLIENT_SECRET=s3cr3t0-de-prueba\n", false},
        Ruta{"G", "ZTS_CLIENT_SECRET", "API de Gmail", "ZTS_CLIENT_ID=1234-abc.apps.googleusercontent.com\n",
             false},
        Ruta{"M", "CLIENT_ID", "Microsoft Graph", "", false}}) {
    casos.push_back({std::string("route ") + ruta.proveedor + " without " + ruta.clave, [ruta](Revision& r) {
                       ejecutar_sql(r.datos().ruta_config(),
                                    std::string("UPDATE SERVIDORES_CORREO SET PROVEEDOR_AUTENTICACION = '") +
                                        ruta.proveedor + "'");
                       escribir_archivo(r.ajustes(), ruta.ajustes);
                       const std::string motivo = std::string("Falta el ajuste ") + ruta.clave +
                                                  " (archivo de ajustes de sanabase o variable de entorno "
                                                  "SANABASE_" +
                                                  ruta.clave + ").";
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
    EXPECT_EQ(linea_de(revision.salida, a.linea), a.linea + (a.motivo.empty() ? "ok" : a.motivo))
        << revision.salida;
    EXPECT_EQ(revision.status, a.motivo.empty() ? 0 : 3) << revision.salida;
    const Resultado corrida = rev.correr();
    EXPECT_NE(corrida.salida.find(a.corrida), std::string::npos) << corrida.salida;
  }
}

TEST(Revision, AttachedUsersAreListed) {
  Revision rev;
  ConexionAbierta otra(rev.datos().ruta_bd("ACME"));
  Resultado r = rev.revisar();
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(
      r.salida.find("Empresa \"ACME\": usuarios conectados... hay usuarios conectados, el paso fuera de "
                    "línea fallaría: ['Usuario: SYSDBA - Proceso: "),
      std::string::npos)
      << r.salida;
  otra.cerrar();
}

TEST(Revision, BadArgumentCountPrintsItsUsage) {
  Resultado r = correr_sanabase({"--check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.salida.rfind("Parametros incorrectos.\nuso: sanabase --check", 0), 0u) << r.salida;
}
