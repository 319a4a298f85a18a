#include "util/ajustes_servicio.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "ajustes_prueba.h"
#include "test_util.h"

using namespace sanabase;

namespace {

TEST(AjustesServicio, FileValuesDefaultsAndEnvironmentOverrides) {
  CarpetaTemporal dir;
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
  EXPECT_EQ(s.parallel_companies, 1);
  EXPECT_EQ(s.online_wait_seconds, 45);
  EXPECT_EQ(s.tool_stall_seconds, 1800);
  EXPECT_EQ(s.maintenance_deadline, 6 * 60 + 5);
  EXPECT_EQ(texto_hora_del_dia(*s.maintenance_deadline), "06:05");
  EXPECT_TRUE(s.start_in_list_order);
  EXPECT_EQ(s.google_oauth_url, "https://accounts.google.com");
  EXPECT_EQ(s.gmail_api_url, "https://gmail.googleapis.com");
  EXPECT_EQ(s.microsoft_login_url, "https://login.microsoftonline.com");
  const std::string texto = fallo_de([&] { ajuste_requerido(s.zts_client_secret, "ZTS_CLIENT_SECRET"); });
  EXPECT_NE(texto.find("ZTS_CLIENT_SECRET"), std::string::npos) << texto;
}

TEST(AjustesServicio, ValuesAreKeptAsWrittenApartFromTheLineEnd) {
  CarpetaTemporal dir;
  AjustesPrueba ajustes(dir.ruta(), {});
  escribir_archivo(dir.ruta() + "/sanabase.conf", "BLOWFISH_KEY= Zt5-k3y!0\r\n  # nota\r\nCLIENT_ID=id\t\n");
  recargar_service_settings();
  EXPECT_EQ(service_settings().blowfish_key, " Zt5-k3y!0");
  EXPECT_EQ(service_settings().client_id, "id\t");

  ::setenv("SANABASE_BLOWFISH_KEY", "Zt5-k3y!0 ", 1);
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
    escribir_archivo(dir.ruta() + "/sanabase.conf", c.linea + "\n");
    recargar_service_settings();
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
    EXPECT_EQ(texto.find("secreto"), std::string::npos) << texto;
  }
  // A file named on purpose must exist.
  ::setenv("SANABASE_SETTINGS", (dir.ruta() + "/no-existe.conf").c_str(), 1);
  recargar_service_settings();
  EXPECT_NE(fallo_de([] { service_settings(); }).find("no-existe.conf"), std::string::npos);
}

}  // namespace
