#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "fb_fixture.h"
#include "programa/config.h"
#include "programa/reinicio.h"
#include "suite_pura.h"
#include "test_util.h"

using namespace sanabase;

namespace {

// Ends with a line break so that cases can append whole lines. As the later key wins, an appended
// RUTA_CONEX or TIPO_DB replaces the one here.
const char* const kBase =
    "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\nRUTA_CONEX=/datos\nRUTA_GBAK=/usr/bin/gbak\n"
    "RUTA_SYSDBA_PASSWORD=/etc/firebird/3.0/SYSDBA.password\nEMPRESAS_SELECCIONADAS=ACME,BETA\n";

struct Lectura {
  std::string salida;
  int salida_programa = -1;  // status of SalidaPrograma, -1 when the file was read through
};

Lectura leer(const std::string& contenido, const std::string& dir_log = "") {
  CarpetaTemporal dir;
  escribir_archivo(dir.ruta() + "/conf.txt", contenido);
  // Comes before the two path assignments, so whatever it clears cannot take them along.
  reiniciar_proceso();
  estado().ruta_config = dir.ruta() + "/conf.txt";
  estado().ruta_dir_log_file = dir_log;
  Lectura r;
  testing::internal::CaptureStdout();
  try {
    leer_archivo_config();
  } catch (const SalidaPrograma& s) {
    r.salida_programa = s.status();
  } catch (...) {
    // The capture has to end before the rethrow: googletest permits one stdout capture at a time,
    // so the next leer() would abort.
    testing::internal::GetCapturedStdout();
    throw;
  }
  r.salida = testing::internal::GetCapturedStdout();
  return r;
}

}  // namespace

SUITE_PURA(ArchivoConfig);

TEST(ArchivoConfig, LineSplittingAndKeys) {
  struct Caso {
    const char* nombre;
    std::string extra;
    // An empty string here means set but empty, which compares unequal to an absent value.
    std::optional<std::string> ruta_conex;
  };
  const Caso casos[] = {
      {"text after a second '=' is dropped", "RUTA_CONEX=/d=x\n", "/d"},
      {"empty value is set, not absent", "RUTA_CONEX=\n", ""},
      {"later key wins", "RUTA_CONEX=/a\nRUTA_CONEX=/b\n", "/b"},
      {"blank before key is not the key", " RUTA_CONEX=/a\n", "/datos"},
      {"blank before '=' is not the key", "RUTA_CONEX =/a\n", "/datos"},
      {"trailing blank stays in value", "RUTA_CONEX=/a \n", "/a "},
      {"CR LF line ends", "RUTA_CONEX=/a\r\nX=1\r\n", "/a"},
      {"lone CR line ends", "RUTA_CONEX=/a\rX=1\r", "/a"},
      {"last line without break", "RUTA_CONEX=/z", "/z"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    Lectura r = leer(std::string(kBase) + c.extra);
    EXPECT_EQ(r.salida_programa, -1);
    EXPECT_EQ(estado().ruta_dir_datos, c.ruta_conex);
  }
}

TEST(ArchivoConfig, BareKeyLineAndByteOrderMark) {
  // With TIPO_DB=CM the selection becomes "Config" whatever the file selects, so
  // empresas_seleccionadas shows which TIPO_DB won: "Config" for CM, "ACME" once the key has been
  // overwritten with the empty value.
  const std::string cabeza = "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nEMPRESAS_SELECCIONADAS=ACME\nTIPO_DB=CM\n";
  // A bare key ending in a line break matches nothing...
  leer(cabeza + "TIPO_DB\n");
  EXPECT_EQ(estado().empresas_seleccionadas, "Config");
  // ...but as an unterminated last line it sets the key to the empty value.
  leer(cabeza + "TIPO_DB");
  EXPECT_EQ(estado().empresas_seleccionadas, "ACME");

  // A byte-order mark becomes part of the first key, which then is absent.
  try {
    leer("\xEF\xBB\xBFVERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=CM\n");
    // Also reached when the reader asks to exit, because leer() turns SalidaPrograma into a normal
    // return.
    ADD_FAILURE() << "se leyó un archivo sin VERSION_ARCHIVO";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("\"VERSION_ARCHIVO\""), std::string::npos) << e.what();
  }
}

TEST(ArchivoConfig, AbsentTestedKeysNameTheKey) {
  for (const char* clave : {"TIPO_PROCESO", "VERSION_ARCHIVO", "TIPO_DB"}) {
    SCOPED_TRACE(clave);
    std::string contenido = "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\n";
    auto pos = contenido.find(clave);
    // Removes the whole line with its break. For TIPO_PROCESO, pos is 20 and the break is at 34,
    // so 15 characters go.
    contenido.erase(pos, contenido.find('\n', pos) - pos + 1);
    try {
      leer(contenido);
      ADD_FAILURE() << "sin error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + clave + "\""), std::string::npos) << e.what();
    }
  }
  // Keys needed later stay unset, not empty.
  leer("VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\n");
  EXPECT_FALSE(estado().ruta_gbak.has_value());
  EXPECT_FALSE(estado().empresas_seleccionadas.has_value());
}

TEST(ArchivoConfig, ForeignProcessOrVersionEndsWithStatusOne) {
  Lectura r = leer("VERSION_ARCHIVO=1.0\nTIPO_PROCESO=R\nTIPO_DB=EM\nDESTINATARIOS=malo;b@c.d\n");
  EXPECT_EQ(r.salida_programa, 1);
  EXPECT_EQ(
      r.salida,
      "La dirección malo no es una dirección de correó electrónico válida. Se continuará sin enviar el log "
      "por correo.\n"
      "No fue posible leer el archivo de configuración\n.El archivo de configuración es para otro "
      "proceso.\n");

  r = leer("VERSION_ARCHIVO=1.1\nTIPO_PROCESO=O\nTIPO_DB=EM\n");
  EXPECT_EQ(r.salida_programa, 1);
  EXPECT_EQ(r.salida,
            "No fue posible leer el archivo de configuración\n.La versión del archivo de configuración no es "
            "compatible con la versión actual del programa.\n");
}

TEST(ArchivoConfig, RecipientsCheck) {
  struct Caso {
    std::string valor;
    bool valido;
  };
  const Caso casos[] = {
      {"a@b.c", true},
      {"a@b.c;;d@e.fg;", true},  // empty entries skipped and kept
      {" a@b.c", true},          // a blank is a character like any other
      {"a@b.c y mas", true},     // only the beginning is examined
      {"a@b.c@x", true},         // second "@" after the domain part
      {"a@b.c;sin-arroba", false},
      {"@b.c", false},      // nothing before "@"
      {"a@.c", false},      // nothing before the dot
      {"a@bc.", false},     // nothing after the dot
      {"a@bc@d.e", false},  // the dot is beyond a second "@"
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.valor);
    Lectura r = leer(std::string(kBase) + "DESTINATARIOS=" + c.valor + "\n");
    EXPECT_EQ(estado().destinatarios, c.valido ? c.valor : "");
    EXPECT_EQ(r.salida.empty(), c.valido) << r.salida;
  }
  // Every invalid entry gets its own line.
  Lectura r = leer(std::string(kBase) + "DESTINATARIOS=x;a@b.c;y\n");
  EXPECT_EQ(
      r.salida,
      "La dirección x no es una dirección de correó electrónico válida. Se continuará sin enviar el log por "
      "correo.\n"
      "La dirección y no es una dirección de correó electrónico válida. Se continuará sin enviar el log por "
      "correo.\n");
}

TEST(ArchivoConfig, LogFileNameAndConfigSelection) {
  CarpetaTemporal logs;
  leer(std::string(kBase) + "TIPO_DB=CM\n", logs.ruta());
  EXPECT_EQ(estado().empresas_seleccionadas, "Config");
  // optimizar_YYYYmmdd_HHMMSS.log in the log folder.
  const std::string prefijo = logs.ruta() + "/optimizar_";
  // Refers into estado(), so the checks on it must precede the next leer().
  const std::string& ruta = estado().ruta_log_file;
  // 19 is 8 date digits, an underscore, 6 time digits and ".log". An ASSERT, because the indexing
  // below relies on this length.
  ASSERT_EQ(ruta.size(), prefijo.size() + 19) << ruta;
  EXPECT_EQ(ruta.rfind(prefijo, 0), 0u) << ruta;
  const std::string marca = ruta.substr(prefijo.size());
  for (std::size_t i = 0; i < 15; ++i) {
    if (i == 8) {
      EXPECT_EQ(marca[i], '_') << ruta;
    } else {
      EXPECT_TRUE(marca[i] >= '0' && marca[i] <= '9') << ruta;
    }
  }
  EXPECT_EQ(marca.substr(15), ".log");
  EXPECT_LE(std::stoi(marca.substr(9, 2)), 23);

  leer(kBase);
  EXPECT_EQ(estado().ruta_log_file, "");
}

TEST(ArchivoConfig, UnreadableOrInvalidFileIsAFailureNamingIt) {
  // Set by hand because leer() would create the file.
  estado().ruta_config = "/nonexistent/conf.txt";
  try {
    leer_archivo_config();
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/conf.txt"), std::string::npos);
  }
  // The byte FF cannot occur in valid UTF-8.
  EXPECT_THROW(leer(std::string(kBase) + "RUTA_CONEX=/d\xff\n"), std::runtime_error);
}

// --status and --verify read the file as the run does, and name the companies the run would
// maintain: those whose names the cycle accepts, trimmed as it trims them.
TEST(ArchivoConfig, StatusAndVerifyReadTheFileAndTheNamesAsTheRunDoes) {
  const std::string mitad = "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nRUTA_CONEX=/d=x\r\n";
  for (const std::string& resto : {std::string("TIPO_DB=EM\nEMPRESAS_SELECCIONADAS= ACME ,BETA\n"),
                                   std::string("TIPO_DB=CM\nEMPRESAS_SELECCIONADAS=ACME\n"),
                                   std::string("TIPO_DB=EM\nEMPRESAS_SELECCIONADAS=Config")}) {
    SCOPED_TRACE(resto);
    leer(mitad + resto);
    const RunState corrida = estado();
    CarpetaTemporal dir;
    escribir_archivo(dir.ruta() + "/conf.txt", mitad + resto);
    reiniciar_proceso();
    leer_config_de_consulta(dir.ruta() + "/conf.txt");
    EXPECT_EQ(estado().ruta_dir_datos, corrida.ruta_dir_datos);
    EXPECT_EQ(estado().empresas_seleccionadas, corrida.empresas_seleccionadas);
    EXPECT_EQ(estado().es_config, corrida.empresas_seleccionadas == "Config");
  }
  // Without a selection, --status and --verify name no company; the run would refuse the file.
  {
    CarpetaTemporal dir;
    escribir_archivo(dir.ruta() + "/conf.txt", mitad + "TIPO_DB=EM\n");
    reiniciar_proceso();
    leer_config_de_consulta(dir.ruta() + "/conf.txt");
    EXPECT_EQ(estado().empresas_seleccionadas, std::optional<std::string>(""));
    EXPECT_FALSE(estado().es_config);
  }

  struct Caso {
    const char* seleccionada;
    const char* empresa;  // nullptr: the cycle refuses it
  };
  const Caso casos[] = {
      {" ACME\t", "ACME"},
      {"Config", "Config"},
      {"", nullptr},
      {"  ", nullptr},
      {".", nullptr},
      {".oculta", nullptr},
      {"A/B", nullptr},
      {"A\x01", nullptr},
      {"ACME_ANT_TEMP_ZTS", nullptr},
      {"ACME_RESTAURADA_TEMP_ZTS", nullptr},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.seleccionada);
    const std::vector<std::string> empresas = empresas_de_seleccion(std::string("X,") + c.seleccionada);
    std::vector<std::string> esperadas = {"X"};
    if (c.empresa) esperadas.push_back(c.empresa);
    EXPECT_EQ(empresas, esperadas);
  }
}

// The reading stays as it is (the cases above); what it does not take is named where the run stops
// for the key it meant, and a value cut at a second "=" is told for --check.
TEST(ArchivoConfig, TextsNameHowTheFileMissesAKey) {
  struct Caso {
    const char* clave;     // its line leaves kBase
    std::string linea;     // written instead, as the file's last line (7)
    std::string esperado;  // the run's failure text after "...configuración {ruta}"
  };
  const Caso casos[] = {
      {"RUTA_CONEX", "RUTA_CONEX = /x",
       ": la clave \"RUTA_CONEX \" (línea 7) tiene espacios alrededor de =, y así no se reconoce."},
      {"RUTA_GBAK", "\tRUTA_GBAK=/usr/bin/gbak",
       ": la clave \"\tRUTA_GBAK\" (línea 7) tiene espacios al principio, y así no se reconoce."},
      {"TIPO_DB", "tipo_db=EM",
       ": la clave \"tipo_db\" (línea 7) no está en mayúsculas, y así no se reconoce."},
      {"RUTA_CONEX", "RUTA_CONEXION=/x", "."},
      {"RUTA_CONEX", "RUTA_CONEX", "."},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.linea);
    std::string contenido = kBase;
    const auto pos = contenido.find(std::string(c.clave) + "=");
    contenido.erase(pos, contenido.find('\n', pos) - pos + 1);
    std::string texto;
    try {
      leer(contenido + c.linea + "\n");
      if (std::string(c.clave) == "RUTA_CONEX") valor_requerido(estado().ruta_dir_datos, "RUTA_CONEX");
      if (std::string(c.clave) == "RUTA_GBAK") valor_requerido(estado().ruta_gbak, "RUTA_GBAK");
    } catch (const std::runtime_error& e) {
      texto = e.what();
    }
    EXPECT_EQ(texto, std::string("Falta la clave \"") + c.clave + "\" en el archivo de configuración " +
                         estado().ruta_config + c.esperado);
  }

  CarpetaTemporal dir;
  const std::string ruta = dir.ruta() + "/conf.txt";
  escribir_archivo(ruta, std::string(kBase) + "RUTA_CONEX=/d=x=y\r\nRUTA_GBAK=/a=b\nRUTA_GBAK=/c\n");
  const LecturaConfig lectura = lectura_config(ruta);
  EXPECT_EQ(lectura.valores.at("RUTA_CONEX"), "/d");
  // The later RUTA_GBAK line wins whole, so only RUTA_CONEX lost text.
  EXPECT_EQ(
      lectura.valores_cortados,
      (std::map<std::string, std::string>{{"RUTA_CONEX",
                                           "el valor de RUTA_CONEX en la línea 8 tiene un segundo =: se toma "
                                           "\"/d\" y se descarta \"=x=y\""}}));
}

// ---------------------------------------------------------------------------------------------
// What an administrator's file may be instead of a file: a FIFO, a device, a folder or a file too
// large to be one. The run and --status refuse it at once, saying what it is.

TEST(ConfigHostil, AFifoADeviceAFolderOrAHugeFileIsRefusedSayingWhatItIs) {
  CarpetaTemporal dir;
  const std::string fifo = dir.ruta() + "/fifo", carpeta = dir.ruta() + "/carpeta",
                    grande = dir.ruta() + "/grande", logs = dir.ruta() + "/logs";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(carpeta);
  std::filesystem::create_directories(logs);
  escribir_archivo(grande, std::string(2 * 1024 * 1024, '#'));
  struct Hostil {
    std::string ruta;
    std::string por_que;  // after the call
  };
  const Hostil hostiles[] = {
      {fifo, "no es un archivo regular, es una FIFO."},
      {"/dev/zero", "no es un archivo regular, es un dispositivo."},
      {carpeta, "no es un archivo regular, es una carpeta."},
      {grande, "tiene 2097152 bytes, y no puede pasar de 1048576."},
  };
  auto configuracion = [&](const std::string& creds, const std::string& nombre) {
    const std::string conf = dir.ruta() + "/" + nombre;
    escribir_archivo(conf,
                     "VERSION_ARCHIVO=1.0\nTIPO_PROCESO=O\nTIPO_DB=EM\nEMPRESAS_SELECCIONADAS=ACME\n"
                     "RUTA_CONEX=" +
                         dir.ruta() + "\nRUTA_GBAK=/usr/bin/gbak\nRUTA_SYSDBA_PASSWORD=" + creds + "\n");
    return conf;
  };
  for (const Hostil& h : hostiles) {
    struct Papel {
      const char* que;
      std::string conf;
      std::vector<std::string> entorno;
      bool en_estado;  // --status reads it too
    };
    const Papel papeles[] = {
        {"el archivo de configuración", h.ruta, {}, true},
        {"el archivo de credenciales de SYSDBA", configuracion(h.ruta, "creds.txt"), {}, false},
        {"el archivo de ajustes", configuracion(kCreds, "conf.txt"), {"SANABASE_SETTINGS=" + h.ruta}, true},
    };
    for (const Papel& p : papeles) {
      SCOPED_TRACE(std::string(p.que) + " " + h.ruta);
      // A folder as the credentials file keeps the earlier tool's text.
      const std::string texto =
          h.ruta == carpeta && std::string(p.que).find("credenciales") != std::string::npos
              ? "No se encontró el archivo con las credenciales de SYSDBA (SYSDBA.password)."
              : "No fue posible leer " + std::string(p.que) + " " + h.ruta + " (fstat): " + h.por_que;
      Resultado r = correr_sanabase({p.conf, logs}, p.entorno, "", matar_si_no_termina);
      EXPECT_EQ(r.status, 3) << r.salida << r.error;
      EXPECT_TRUE(contiene(r.salida + r.error, texto)) << r.salida << r.error;
      if (!p.en_estado) continue;
      r = correr_sanabase({"--status", p.conf}, p.entorno, "", matar_si_no_termina);
      EXPECT_EQ(r.status, 3) << r.salida << r.error;
      EXPECT_TRUE(
          contiene(r.salida, "SANABASE UNKNOWN - No fue posible leer el estado de las empresas: " + texto))
          << r.salida;
    }
  }
}
