/*
 * Exercises how settings are read from a file and from SANABASE_ environment variables, with
 * built-in defaults behind both. A test sets up a temporary folder with AjustesPrueba, writes
 * sanabase.conf or sets a variable, calls recargar_service_settings and only then reads
 * service_settings. A bad file does not fail at the reload but at that read, which is why the read
 * is what goes inside fallo_de. The last two tests hold the example file and the manual page
 * against claves_de_ajustes, so a key added in one place has to be added in the others.
 */
#include "util/ajustes_servicio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>

#include "ajustes_prueba.h"
#include "test_util.h"

using namespace sanabase;

namespace {

TEST(AjustesServicio, FileValuesDefaultsAndEnvironmentOverrides) {
  CarpetaTemporal dir;
  // CLIENT_ID has one value here and another in the environment, so the assertion on client_id
  // shows which source wins. The blank after BLOWFISH_KEY is not part of the key, and only the
  // first equals sign splits the line: the others stay in the value.
  AjustesPrueba ajustes(dir.ruta(), {{"# comentario", ""},
                                     {"BLOWFISH_KEY ", " clave=con=iguales "},
                                     {"GRAPH_API_URL", "https://graph.local"},
                                     {"MAIL_TIMEOUT", "7"},
                                     {"MAIL_RETRY_PAUSE", "0"},
                                     {"ONLINE_WAIT_SECONDS", "45"},
                                     {"MAINTENANCE_DEADLINE", "6:05"},
                                     {"START_ORDER", "list"},
                                     {"CLIENT_ID", "del-archivo"}});
  ::setenv("SANABASE_CLIENT_ID", "del-entorno", 1);
  recargar_service_settings();
  const ServiceSettings& s = service_settings();
  EXPECT_EQ(s.blowfish_key, " clave=con=iguales ");
  EXPECT_EQ(s.client_id, "del-entorno");
  EXPECT_EQ(s.graph_api_url, "https://graph.local");
  EXPECT_EQ(s.mail_timeout, 7);
  EXPECT_EQ(s.mail_retry_pause, 0);
  // No line of the file gives this key, so 1 is the built-in default, as are the 1800 seconds and
  // the three public service addresses below.
  EXPECT_EQ(s.parallel_companies, 1);
  EXPECT_EQ(s.online_wait_seconds, 45);
  EXPECT_EQ(s.tool_stall_seconds, 1800);
  // A time of day is held as minutes since midnight: 6:05 becomes 365, and it is written back with
  // a two-digit hour.
  EXPECT_EQ(s.maintenance_deadline, 6 * 60 + 5);
  EXPECT_EQ(texto_hora_del_dia(*s.maintenance_deadline), "06:05");
  EXPECT_TRUE(s.start_in_list_order);
  EXPECT_EQ(s.google_oauth_url, "https://accounts.google.com");
  EXPECT_EQ(s.gmail_api_url, "https://gmail.googleapis.com");
  EXPECT_EQ(s.microsoft_login_url, "https://login.microsoftonline.com");
  // This test gives the key no value, so requiring it fails, and the message has to name the key
  // that must be filled in.
  const std::string texto = fallo_de([&] { ajuste_requerido(s.zts_client_secret, "ZTS_CLIENT_SECRET"); });
  EXPECT_NE(texto.find("ZTS_CLIENT_SECRET"), std::string::npos) << texto;
}

TEST(AjustesServicio, ValuesAreKeptAsWrittenApartFromTheLineEnd) {
  CarpetaTemporal dir;
  AjustesPrueba ajustes(dir.ruta(), {});
  // Only the line end is taken off, be it \r\n or \n: the first value loses its \r but keeps its
  // leading blank, and the tab before the last \n stays in CLIENT_ID. The middle line shows that a
  // comment may be indented.
  escribir_archivo(dir.ruta() + "/sanabase.conf", "BLOWFISH_KEY= Zt5-k3y!0\r\n  # nota\r\nCLIENT_ID=id\t\n");
  recargar_service_settings();
  EXPECT_EQ(service_settings().blowfish_key, " Zt5-k3y!0");
  EXPECT_EQ(service_settings().client_id, "id\t");

  ::setenv("SANABASE_BLOWFISH_KEY", "Zt5-k3y!0 ", 1);
  // The variable replaces the file's value and keeps its trailing blank too, so both sources treat
  // a credential alike.
  recargar_service_settings();
  EXPECT_EQ(service_settings().blowfish_key, "Zt5-k3y!0 ");
}

// Keys and every value but the credentials are read without the blanks around them, so that
// "BACKUPS_KEPT = 3" means 3; a credential keeps its blanks.
TEST(AjustesServicio, BlanksAroundTheEqualsSignCountOnlyInCredentials) {
  CarpetaTemporal dir;
  using Campo = std::function<std::string(const ServiceSettings&)>;
  struct Caso {
    std::string linea;
    Campo campo;           // null: the line is refused
    std::string esperado;  // the field's value, or a part of the refusal
  };
  const Campo respaldos = [](const ServiceSettings& s) { return std::to_string(s.backups_kept); };
  const Campo dias_logs = [](const ServiceSettings& s) { return std::to_string(s.logs_kept_days); };
  // Each field is turned into text so that one table can hold numbers, paths and yes/no settings,
  // the last as 1 or 0. A value that is blank once trimmed counts as not given: BACKUPS_KEPT then
  // reads 1, its default. For LOGS_KEPT_DAYS both limits are included: 0 and 36500 pass, -1 and
  // 36501 are refused.
  const std::vector<Caso> casos = {
      {"BACKUPS_KEPT = 3", respaldos, "3"},
      {"  BACKUPS_KEPT\t=\t3  ", respaldos, "3"},
      {"BACKUPS_KEPT= 3\r", respaldos, "3"},
      {"BACKUPS_KEPT =  ", respaldos, "1"},
      {"PARALLEL_COMPANIES = 2",
       [](const ServiceSettings& s) { return std::to_string(s.parallel_companies); }, "2"},
      {"MAIL_TIMEOUT = 7 ", [](const ServiceSettings& s) { return std::to_string(s.mail_timeout); }, "7"},
      {"LOGS_KEPT_DAYS = 0", dias_logs, "0"},
      {"BACKUP_COLLECT_GARBAGE = no ",
       [](const ServiceSettings& s) { return std::to_string(s.backup_collect_garbage); }, "0"},
      {"# sin BACKUP_COLLECT_GARBAGE",
       [](const ServiceSettings& s) { return std::to_string(s.backup_collect_garbage); }, "1"},
      {"LOGS_KEPT_DAYS=36500", dias_logs, "36500"},
      {"# sin LOGS_KEPT_DAYS", dias_logs, "90"},
      {"METRICS_FILE = /var/lib/node/sanabase.prom ", [](const ServiceSettings& s) { return s.metrics_file; },
       "/var/lib/node/sanabase.prom"},
      {"BACKUP_COPY_DIR =\t/mnt/copias\t", [](const ServiceSettings& s) { return s.backup_copy_dir; },
       "/mnt/copias"},
      {"GRAPH_API_URL = https://graph.local", [](const ServiceSettings& s) { return s.graph_api_url; },
       "https://graph.local"},
      {"BLOWFISH_KEY = Zt5-k3y!0 ", [](const ServiceSettings& s) { return s.blowfish_key; }, " Zt5-k3y!0 "},
      {"ZTS_CLIENT_SECRET =s3cr3t ", [](const ServiceSettings& s) { return s.zts_client_secret; }, "s3cr3t "},
      {"BACKUPS_KEPT = tres", nullptr, "El ajuste BACKUPS_KEPT debe ser un número entero entre 1 y 1000."},
      {"BACKUPS_KEPT = 3 4", nullptr, "El ajuste BACKUPS_KEPT debe ser un número entero entre 1 y 1000."},
      {"LOGS_KEPT_DAYS = 36501", nullptr,
       "El ajuste LOGS_KEPT_DAYS debe ser un número entero entre 0 y 36500."},
      {"LOGS_KEPT_DAYS=-1", nullptr, "El ajuste LOGS_KEPT_DAYS debe ser un número entero entre 0 y 36500."},
  };
  AjustesPrueba ajustes(dir.ruta(), {});
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linea);
    // Every case overwrites the same file, so the previous line is gone and each pass tests one
    // line alone; the reload must follow the write.
    escribir_archivo(dir.ruta() + "/sanabase.conf", c.linea + "\n");
    recargar_service_settings();
    // An empty std::function converts to false, so a case built with nullptr goes to the refusal,
    // whose whole text is compared.
    if (c.campo) {
      EXPECT_EQ(c.campo(service_settings()), c.esperado);
    } else {
      EXPECT_EQ(fallo_de([] { service_settings(); }), c.esperado);
    }
  }
}

TEST(AjustesServicio, BadFilesFailWithoutShowingAnyValue) {
  CarpetaTemporal dir;
  struct Caso {
    std::string contenido;
    std::string causa;
  };
  // Ranges are tried just past their ends: 0 and 33 for a setting from 1 to 32, 24:00 and 06:60
  // for a time of day. A time needs its colon, two digits for the minutes and nothing after them,
  // while the hour may have one digit, as 6:05 does in the first test. Words are matched exactly,
  // so No is refused where no is accepted.
  const std::vector<Caso> casos = {
      {"BLOWFISH_KEY=uno\nsecreto-sin-igual\n", "línea 2"},
      {"secreto=valor\n", "línea 1"},
      {"MAIL_TIMEOUT=secreto\n", "MAIL_TIMEOUT"},
      {"MAIL_TIMEOUT=0\n", "MAIL_TIMEOUT"},
      {"MAIL_RETRY_PAUSE=-1\n",
       "El ajuste MAIL_RETRY_PAUSE debe ser un número entero de segundos entre 0 y 86400."},
      {"PARALLEL_COMPANIES=0\n", "El ajuste PARALLEL_COMPANIES debe ser un número entero entre 1 y 32."},
      {"PARALLEL_COMPANIES=33\n", "PARALLEL_COMPANIES"},
      {"PARALLEL_COMPANIES=dos\n", "PARALLEL_COMPANIES"},
      {"ONLINE_WAIT_SECONDS=0\n",
       "El ajuste ONLINE_WAIT_SECONDS debe ser un número entero de segundos entre 1 y 86400."},
      {"TOOL_STALL_SECONDS=90000\n", "TOOL_STALL_SECONDS"},
      {"MAINTENANCE_DEADLINE=24:00\n",
       "El ajuste MAINTENANCE_DEADLINE debe ser una hora HH:MM, de 00:00 a 23:59."},
      {"MAINTENANCE_DEADLINE=06:60\n", "MAINTENANCE_DEADLINE"},
      {"MAINTENANCE_DEADLINE=0600\n", "MAINTENANCE_DEADLINE"},
      {"MAINTENANCE_DEADLINE=06:0\n", "MAINTENANCE_DEADLINE"},
      {"MAINTENANCE_DEADLINE=6:00pm\n", "MAINTENANCE_DEADLINE"},
      {"START_ORDER=lista\n", "El ajuste START_ORDER debe ser longest_first o list."},
      {"BACKUP_COLLECT_GARBAGE=No\n", "El ajuste BACKUP_COLLECT_GARBAGE debe ser yes o no."},
      {"BACKUP_COLLECT_GARBAGE=false\n", "BACKUP_COLLECT_GARBAGE"},
  };
  AjustesPrueba ajustes(dir.ruta(), {});
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.contenido);
    escribir_archivo(dir.ruta() + "/sanabase.conf", caso.contenido);
    recargar_service_settings();
    const std::string texto = fallo_de([] { service_settings(); });
    EXPECT_NE(texto.find(caso.causa), std::string::npos) << texto;
    // The first three cases put this word in a stray line, in a key and in a value. The message
    // may give the line number or a known key, but must not quote what was written, since it could
    // be a credential in the wrong place.
    EXPECT_EQ(texto.find("secreto"), std::string::npos) << texto;
  }
  // A file named on purpose must exist.
  ::setenv("SANABASE_SETTINGS", (dir.ruta() + "/no-existe.conf").c_str(), 1);
  recargar_service_settings();
  // The file is looked for at the read, not when the variable is set, and the failure must carry
  // the name that was asked for.
  EXPECT_NE(fallo_de([] { service_settings(); }).find("no-existe.conf"), std::string::npos);
}

// A monitoring account that must not read the secrets names no file: /dev/null, and the environment's
// values. Only the null device means that; another device is still refused as no settings file.
TEST(AjustesServicio, TheNullDeviceIsAnEmptyFileAndNoOtherDeviceIs) {
  CarpetaTemporal dir;
  AjustesPrueba ajustes(dir.ruta(), {});
  ::setenv("SANABASE_STATUS_MAX_HOURS", "30", 1);
  ::setenv("SANABASE_BACKUP_COPY_DIR", "/mnt/copias", 1);
  ::setenv("SANABASE_SETTINGS", "/dev/null", 1);
  recargar_service_settings();
  EXPECT_EQ(service_settings().status_max_hours, 30);
  EXPECT_EQ(service_settings().backup_copy_dir, "/mnt/copias");
  // Neither the null device nor the environment gives this key, so the default still applies: an
  // empty file is a valid one.
  EXPECT_EQ(service_settings().backups_kept, 1);
  ::setenv("SANABASE_SETTINGS", "/dev/zero", 1);
  recargar_service_settings();
  EXPECT_NE(fallo_de([] {
              service_settings();
            }).find("/dev/zero (fstat): no es un archivo regular, es un dispositivo."),
            std::string::npos);
}

// An unknown key is named, with the known one it comes nearest, when it looks like a key at all.
TEST(AjustesServicio, AnUnknownKeyIsNamedWithTheNearestKnownOne) {
  CarpetaTemporal dir;
  AjustesPrueba ajustes(dir.ruta(), {});
  // The middle part that all the messages below share. It has no final period because the texts
  // end in three ways: the key with a suggestion, the key alone, or just the line.
  const std::string en =
      " del archivo de ajustes " + dir.ruta() + "/sanabase.conf no nombra un ajuste conocido";
  struct Caso {
    std::string contenido;
    std::string texto;  // the whole failure
  };
  const std::vector<Caso> casos = {
      {"BACKUP_KEPT=3\n", "La línea 1" + en + ": BACKUP_KEPT (¿quiso decir BACKUPS_KEPT?)."},
      {"# x\n  MAIL_TIMOUT = 5\n", "La línea 2" + en + ": MAIL_TIMOUT (¿quiso decir MAIL_TIMEOUT?)."},
      {"STATUS_HOURS=3\n", "La línea 1" + en + ": STATUS_HOURS (¿quiso decir STATUS_MAX_HOURS?)."},
      {"PARALLEL=2\n", "La línea 1" + en + ": PARALLEL."},
      // Not shaped like a key: perhaps a wrapped secret, so only the line's number.
      {"BLOWFISH_KEY=0123456789\nsecretoAB==\n", "La línea 2" + en + "."},
      // Capitals up to the padding of a wrapped base64 secret, or no value at all: no key either.
      {"BLOWFISH_KEY=c2VjcmV0b2RlbW\nQUJDREVG==\n", "La línea 2" + en + "."},
      {"ZTS_CLIENT_SECRET=c2VjcmV0\nQUJD= \n", "La línea 2" + en + "."},
      {"BACKUP_KEPT=\n", "La línea 1" + en + "."},
      {"Backups_kept=3\n", "La línea 1" + en + "."},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.contenido);
    escribir_archivo(dir.ruta() + "/sanabase.conf", caso.contenido);
    recargar_service_settings();
    // The whole text is compared, not a part of it, so a message that also quoted the suspicious
    // line would fail here.
    EXPECT_EQ(fallo_de([] { service_settings(); }), caso.texto);
  }
}

// The package installs examples/sanabase.conf as its settings conffile: every key is there, and each
// commented value is the built-in default (but for the keys whose default is none, which show an
// example), so uncommenting a line changes nothing until its value is.
TEST(AjustesServicio, ThePackagedFileNamesEveryKeyWithItsDefault) {
  const std::string texto = leer_archivo(std::string(SANABASE_TESTS_DIR) + "/../examples/sanabase.conf");
  std::set<std::string> claves;
  std::string descomentado;
  std::istringstream lineas(texto);
  for (std::string linea; std::getline(lineas, linea);) {
    // One leading # is dropped, so "#KEY=value" and "KEY=value" count alike. Prose such as "#
    // KEY=value" keeps the blank after its mark, and the check for capitals and underscores below
    // then skips it.
    const std::string sin_marca = linea.rfind('#', 0) == 0 ? linea.substr(1) : linea;
    const auto igual = sin_marca.find('=');
    if (igual == std::string::npos || igual == 0) continue;
    const std::string clave = sin_marca.substr(0, igual);
    if (clave.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos) continue;
    EXPECT_TRUE(claves.insert(clave).second) << "dos veces: " << clave;
    // These keys are still collected in claves, so the file must name them, but their lines stay
    // out of the text that is loaded: an example value would not match an absent default.
    static const std::set<std::string> sin_predeterminado = {"CA_FILE", "METRICS_FILE", "BACKUP_COPY_DIR",
                                                             "MAINTENANCE_DEADLINE"};
    if (sin_predeterminado.count(clave) == 0) descomentado += sin_marca + "\n";
  }
  const std::vector<std::string>& conocidas = claves_de_ajustes();
  // Equality of sets works both ways: it fails for a known key that the file lacks and for one in
  // the file that the program does not know.
  EXPECT_EQ(claves, std::set<std::string>(conocidas.begin(), conocidas.end()));

  CarpetaTemporal dir;
  AjustesPrueba ajustes(dir.ruta(), {});
  escribir_archivo(dir.ruta() + "/sanabase.conf", descomentado);
  recargar_service_settings();
  const ServiceSettings& s = service_settings();
  // A default-constructed object holds the built-in values and serves as the reference. The
  // comparison goes field by field, so a new setting with a default is compared only once it has
  // its own line here.
  const ServiceSettings d;
  EXPECT_EQ(s.blowfish_key, d.blowfish_key);
  EXPECT_EQ(s.zts_client_id, d.zts_client_id);
  EXPECT_EQ(s.zts_client_secret, d.zts_client_secret);
  EXPECT_EQ(s.client_id, d.client_id);
  EXPECT_EQ(s.google_oauth_url, d.google_oauth_url);
  EXPECT_EQ(s.gmail_api_url, d.gmail_api_url);
  EXPECT_EQ(s.microsoft_login_url, d.microsoft_login_url);
  EXPECT_EQ(s.graph_api_url, d.graph_api_url);
  EXPECT_EQ(s.mail_timeout, d.mail_timeout);
  EXPECT_EQ(s.mail_retry_pause, d.mail_retry_pause);
  EXPECT_EQ(s.backups_kept, d.backups_kept);
  EXPECT_EQ(s.status_max_hours, d.status_max_hours);
  EXPECT_EQ(s.parallel_companies, d.parallel_companies);
  EXPECT_EQ(s.online_wait_seconds, d.online_wait_seconds);
  EXPECT_EQ(s.tool_stall_seconds, d.tool_stall_seconds);
  EXPECT_EQ(s.logs_kept_days, d.logs_kept_days);
  EXPECT_EQ(s.start_in_list_order, d.start_in_list_order);
}

// The manual page is the one reference of the settings: each key the program reads has its entry in
// its section AJUSTES (".TP", then ".B KEY" or ".BR KEY \", \" KEY2"), and it describes no other.
TEST(AjustesServicio, TheManualPageDescribesEveryKey) {
  const std::string pagina = leer_archivo(std::string(SANABASE_TESTS_DIR) + "/../doc/sanabase.8");
  // The newline on each side ties the match to a whole heading line, so a mention of the section
  // within the text is not taken for it.
  const auto inicio = pagina.find("\n.SH AJUSTES\n");
  ASSERT_NE(inicio, std::string::npos);
  // Starting one past inicio skips this section's own heading, which would otherwise match again.
  // If no section follows, fin is npos, and npos - inicio is still at least the length left, so
  // substr runs to the end of the page.
  const auto fin = pagina.find("\n.SH ", inicio + 1);
  std::istringstream lineas(pagina.substr(inicio, fin - inicio));
  std::set<std::string> descritas;
  bool entrada = false;
  for (std::string linea; std::getline(lineas, linea);) {
    if (entrada && (linea.rfind(".B ", 0) == 0 || linea.rfind(".BR ", 0) == 0)) {
      std::istringstream palabras(linea.substr(linea.find(' ') + 1));
      for (std::string p; palabras >> p;) {
        // In a .BR line the separators are words too: KEY ", " KEY2 splits at the blanks into KEY,
        // a quote with a comma, a lone quote, and KEY2. Only the two made of capitals and
        // underscores are kept.
        if (p.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos) {
          EXPECT_TRUE(descritas.insert(p).second) << "dos veces: " << p;
        }
      }
    }
    // Set after the line has been examined, so on the next pass it tells whether the line before
    // was exactly .TP. Bold text elsewhere in a paragraph is therefore not counted as an entry.
    entrada = linea == ".TP";
  }
  const std::vector<std::string>& conocidas = claves_de_ajustes();
  EXPECT_EQ(descritas, std::set<std::string>(conocidas.begin(), conocidas.end()));
}

}  // namespace
