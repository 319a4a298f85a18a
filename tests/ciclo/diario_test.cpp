// The journal of a running cycle.
#include "ciclo/diario.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>

#include "corrida.h"
#include "suite_pura.h"
#include "util/archivos.h"

using namespace sanabase;

// A roll-back must be able to record its stage when the restore has filled the disk.
TEST(Diario, AStageIsRecordedOnAFullDisk) {
  CarpetaTemporal base;
  const std::string carpeta = base.ruta() + "/disco";
  DiscoPequeno disco(carpeta, "1m");
  ASSERT_TRUE(disco.montado());
  const std::string ruta = carpeta + "/ACME_MANTENIMIENTO_EN_CURSO.txt";
  Diario d{"ACME", "/d/ACME.fdb", "/d/ACME_ANT_TEMP_ZTS.fdb", EtapaCiclo::fuera_de_linea, "", "123 456",
           "/d/.ACME_RESTAURADA_TEMP_ZTS.20261216_023000_1_1.fdb",
           // A restore of a kept backup's journal, the longest.
           "/d/ACME_ANTES_DE_RESTAURAR_20261216_023000.fdb"};
  DiarioAbierto diario(ruta, d);
  {
    std::ofstream relleno(carpeta + "/relleno", std::ios::binary);
    const std::string bloque(64 * 1024, 'x');
    while (relleno.write(bloque.data(), bloque.size())) {
    }
  }
  std::ofstream prueba(carpeta + "/prueba", std::ios::binary);
  ASSERT_FALSE(prueba.write("x", 1).flush()) << "el disco no está lleno";

  for (EtapaCiclo etapa : {EtapaCiclo::movida, EtapaCiclo::devolviendo, EtapaCiclo::validada}) {
    d.etapa = etapa;
    d.restauracion = "789 1011";
    ASSERT_NO_THROW(diario.escribir(d));
    const std::optional<Diario> leido = leer_diario(ruta);
    ASSERT_TRUE(leido.has_value());
    EXPECT_EQ(leido->etapa, etapa);
    EXPECT_EQ(leido->restauracion, "789 1011");
    EXPECT_EQ(leido->base_de_datos, "/d/ACME.fdb");
    EXPECT_EQ(leido->archivo_original, "/d/ACME_ANT_TEMP_ZTS.fdb");
    EXPECT_EQ(leido->archivo_archivado, "/d/ACME_ANTES_DE_RESTAURAR_20261216_023000.fdb");
  }
}

namespace {

Diario diario_de_acme(EtapaCiclo etapa, const std::string& restauracion = "") {
  return Diario{"ACME",
                "/d/ACME.fdb",
                "/d/ACME_ANT_TEMP_ZTS.fdb",
                etapa,
                restauracion,
                "123 456",
                "/d/.ACME_RESTAURADA_TEMP_ZTS.20261216_023000_7_1.fdb",
                ""};
}

}  // namespace

SUITE_PURA(LecturaDiario);

// A run's journal in a backup folder that lets a monitoring group read: that account's --status
// reads it (0640 with the folder's group, root's), so a pending journal is told for what it is; a
// journal of another account is still refused, and in an owner-only folder the journal is too.
TEST(LecturaDiario, AMonitoringAccountOfTheBackupFoldersGroupReadsTheRunsJournal) {
  CarpetaTemporal dir;
  const gid_t monitoreo = 65534;
  ASSERT_EQ(::chown(dir.ruta().c_str(), static_cast<uid_t>(-1), monitoreo), 0);
  ASSERT_EQ(::chmod(dir.ruta().c_str(), 0750), 0);
  const std::string ruta = dir.ruta() + "/ACME_MANTENIMIENTO_EN_CURSO.txt";
  { DiarioAbierto diario(ruta, diario_de_acme(EtapaCiclo::fuera_de_linea)); }
  struct stat info;
  ASSERT_EQ(::stat(ruta.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_gid, monitoreo);

  const auto como_monitoreo = [&](const std::string& leida) {
    pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(monitoreo) != 0 || ::setuid(65534) != 0) ::_exit(3);
      try {
        const std::optional<Diario> d = leer_diario(leida);
        ::_exit(d && d->etapa == EtapaCiclo::fuera_de_linea ? 0 : 1);
      } catch (const std::exception&) {
        ::_exit(2);
      }
    }
    int status = -1;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  EXPECT_EQ(como_monitoreo(ruta), 0);

  ASSERT_EQ(::chown(ruta.c_str(), 65534, monitoreo), 0);
  EXPECT_NE(fallo_de([&] { leer_diario(ruta); }).find("pertenece a otra cuenta"), std::string::npos);

  CarpetaTemporal solo_dueno;
  ASSERT_EQ(::chown(solo_dueno.ruta().c_str(), static_cast<uid_t>(-1), monitoreo), 0);
  ASSERT_EQ(::chmod(solo_dueno.ruta().c_str(), 0710), 0);
  const std::string cerrada = solo_dueno.ruta() + "/ACME_MANTENIMIENTO_EN_CURSO.txt";
  { DiarioAbierto diario(cerrada, diario_de_acme(EtapaCiclo::fuera_de_linea)); }
  ASSERT_EQ(::stat(cerrada.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(como_monitoreo(cerrada), 2);
}

// Killed as it records that the restore validated, at any byte of that write: the next run reads
// the stage before it or the new one, never a refusal.
TEST(LecturaDiario, AStageTornAtAnyByteLeavesThePreviousOrTheNewStage) {
  const std::string ruta = "/d/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt";
  // The stages a cycle records up to its restore, as it writes them.
  const Diario etapas[] = {diario_de_acme(EtapaCiclo::desconectando),
                           diario_de_acme(EtapaCiclo::fuera_de_linea), diario_de_acme(EtapaCiclo::movida),
                           diario_de_acme(EtapaCiclo::movida, "789 1011")};
  std::string archivo = texto_ranura(1, texto_diario(etapas[0])) + std::string(TAMANO_RANURA, '\n');
  for (std::uint64_t n = 2; n <= 4; ++n) {
    archivo.replace(ranura_de(n) * TAMANO_RANURA, TAMANO_RANURA,
                    texto_ranura(n, texto_diario(etapas[n - 1])));
  }
  const std::size_t desde = ranura_de(5) * TAMANO_RANURA;
  const std::string vieja = archivo.substr(desde, TAMANO_RANURA);
  const std::string nueva = texto_ranura(5, texto_diario(diario_de_acme(EtapaCiclo::validada, "789 1011")));
  for (std::size_t k = 0; k <= TAMANO_RANURA; ++k) {
    std::string roto = archivo;
    roto.replace(desde, k, nueva.substr(0, k));
    Diario d;
    ASSERT_NO_THROW(d = analizar_archivo_diario(roto, ruta)) << "k=" << k;
    const bool entera = nueva.compare(k, std::string::npos, vieja, k) == 0;
    EXPECT_EQ(d.etapa, entera ? EtapaCiclo::validada : EtapaCiclo::movida) << "k=" << k;
    EXPECT_EQ(d.restauracion, "789 1011") << "k=" << k;
    EXPECT_EQ(d.base_de_datos, "/d/ACME.fdb");
    EXPECT_EQ(d.archivo_original, "/d/ACME_ANT_TEMP_ZTS.fdb");
  }
}

TEST(LecturaDiario, AJournalOfTheEarlierFormatIsReadAndDamagedSlotsAreRefused) {
  const std::string ruta = "/d/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt";
  // What the earlier version wrote: the record alone, padded with empty lines to 16 KiB.
  std::string anterior = texto_diario(diario_de_acme(EtapaCiclo::validada, "789 1011"));
  anterior.resize(16 * 1024, '\n');
  const Diario d = analizar_archivo_diario(anterior, ruta);
  EXPECT_EQ(d.etapa, EtapaCiclo::validada);
  EXPECT_EQ(d.restauracion, "789 1011");
  EXPECT_EQ(d.ejecucion, "123 456");

  std::string dos = texto_ranura(1, texto_diario(diario_de_acme(EtapaCiclo::fuera_de_linea))) +
                    texto_ranura(2, texto_diario(diario_de_acme(EtapaCiclo::movida)));
  dos[dos.find("etapa=")] = 'E';
  dos[dos.find("etapa=", TAMANO_RANURA)] = 'E';
  try {
    analizar_archivo_diario(dos, ruta);
    ADD_FAILURE() << "a journal with both slots damaged was read";
  } catch (const DiarioRechazado& e) {
    EXPECT_EQ(std::string(e.what()), "La bitácora de mantenimiento " + ruta + " está dañada.");
  }
}

// ---------------------------------------------------------------------------------------------
// Killed right after the restore validated, with the journal's record of that stage torn or both
// slots damaged: the next run leaves the company with its database in service and every committed
// row, or says loudly that it has none and keeps every file.

namespace {

enum class Salida {
  mantenida,     // the interrupted cycle is recovered and tonight's runs to its end
  devuelta,      // the one set-aside original takes the vacant name; the company fails loudly
  sin_servicio,  // nothing to decide from: every file kept, no database in service said everywhere
};

struct CasoRoto {
  std::string nombre;
  // The byte of the stage write the tear is at, from the slot's old bytes and the new ones; none:
  // both slots damaged instead.
  std::function<std::size_t(const std::string& vieja, const std::string& nueva)> corte;
  Salida salida;
};

// Past the last byte where the new slot differs from the old one, a tear leaves the new one whole.
std::size_t fin_de_diferencia(const std::string& vieja, const std::string& nueva) {
  std::size_t ultima = 0;
  for (std::size_t i = 0; i < nueva.size(); ++i)
    if (nueva[i] != vieja[i]) ultima = i + 1;
  return ultima;
}

// ACME with a row committed before the night, and a night killed right after a tool step: its
// database is gone from its name and its original waits set aside under a hidden name.
struct NocheMatada {
  Ejecucion e{{"ACME"}, {"ACME"}};
  const std::string datos = e.datos().ruta();
  const std::string bd = datos + "/ACME.fdb";
  const std::string diario = diario_de(datos, "ACME");
  int64_t filas = 0;     // what the database held, the committed row included
  std::string apartada;  // the set-aside original

  void matar_tras(const std::string& paso) {
    ejecutar_sql(bd, "INSERT INTO DATOS VALUES (?, ?)", {"999999", "confirmada antes de la noche"});
    filas = contar_filas(bd);
    e.inyectar(paso, "kill9_despues");
    const Resultado r = e.correr("ACME");
    ASSERT_EQ(r.status, 128 + 9) << r.salida;
    ASSERT_FALSE(fs::exists(bd));
    apartada = oculto_de(datos, "ACME", "_ANT_TEMP_ZTS");
    ASSERT_FALSE(apartada.empty());
  }
};

}  // namespace

TEST(DiarioRoto, KilledAfterTheRestoreValidatedWithTheStageTornOrBothSlotsDamaged) {
  using V = const std::string&;
  const CasoRoto casos[] = {
      {"nothing of the stage written", [](V, V) { return std::size_t{0}; }, Salida::mantenida},
      {"torn in the sequence", [](V, V) { return std::string(INICIO_RANURA).size() + 1; }, Salida::mantenida},
      {"torn in the checksum", [](V, V n) { return n.find('\n') - 3; }, Salida::mantenida},
      {"torn in the stage word", [](V, V n) { return n.find("etapa=") + 6 + 3; }, Salida::mantenida},
      {"torn before its last new byte", [](V v, V n) { return fin_de_diferencia(v, n) - 1; },
       Salida::mantenida},
      {"torn at the first 512-byte boundary", [](V, V) { return std::size_t{512}; }, Salida::mantenida},
      {"both slots damaged", nullptr, Salida::devuelta},
      {"both slots damaged and no set-aside original", nullptr, Salida::sin_servicio},
  };
  for (const CasoRoto& c : casos) {
    SCOPED_TRACE(c.nombre);
    NocheMatada m;
    ASSERT_NO_FATAL_FAILURE(m.matar_tras("validacion2"));
    Ejecucion& e = m.e;
    const std::string &datos = m.datos, &bd = m.bd, &diario = m.diario, &apartada = m.apartada;
    const std::string metricas = e.aux() + "/sanabase.prom";
    // The cycle's hidden files besides its original set aside: its validated restore.
    const std::string restaurada = oculto_de(datos, "ACME", "_RESTAURADA_TEMP_ZTS");
    ASSERT_FALSE(restaurada.empty());
    // The last stage the cycle recorded: its restore running, in slot 1; slot 0 is written next.
    std::string contenido = leer_archivo(diario);
    const LecturaRanuras antes = leer_ranuras(contenido);
    ASSERT_EQ(antes.secuencia, 4u);
    Diario ultimo = analizar_archivo_diario(contenido, diario);
    ASSERT_EQ(ultimo.etapa, EtapaCiclo::movida);
    ASSERT_FALSE(ultimo.restauracion.empty());
    ultimo.etapa = EtapaCiclo::validada;
    const std::string escrita = texto_ranura(5, texto_diario(ultimo));
    ASSERT_EQ(ranura_de(5), 0u);
    const std::string vieja = contenido.substr(0, TAMANO_RANURA);
    const std::size_t corte = c.corte ? c.corte(vieja, escrita) : 0;
    if (c.corte) {
      ASSERT_LE(corte, TAMANO_RANURA);
      contenido.replace(0, corte, escrita.substr(0, corte));
    } else {
      contenido[contenido.find("etapa=")] = 'E';
      contenido[contenido.find("etapa=", TAMANO_RANURA)] = 'E';
    }
    escribir_archivo(diario, contenido);
    ::chmod(diario.c_str(), 0600);
    std::string apartada_a_mano;
    if (c.salida == Salida::sin_servicio) {
      apartada_a_mano = e.aux() + "/" + nombre_de(apartada);
      fs::rename(apartada, apartada_a_mano);
    }
    const std::string restauracion = leer_archivo(restaurada);

    Resultado r = e.correr("ACME", "EM", kCreds, {"SANABASE_METRICS_FILE=" + metricas});
    EXPECT_EQ(r.status, 0) << r.salida;
    const std::string prom = leer_si_existe(metricas_de(metricas, e.ruta_datos()));
    const std::string estado = correr_sanabase({"--status", e.configuracion("ACME")}).salida;
    switch (c.salida) {
      case Salida::mantenida: {
        const bool entera = corte >= fin_de_diferencia(vieja, escrita);
        EXPECT_EQ(
            r.salida.rfind("Optimización de ACME:\n  Se encontró un mantenimiento interrumpido de ACME: " +
                               std::string(entera ? "la restauración ya estaba validada: tomó el nombre "
                                                  : "se restituyó la base de datos original desde el "
                                                    "archivo "),
                           0),
            0u)
            << r.salida;
        EXPECT_TRUE(contiene(r.salida, "1 bases de datos se optimizaron correctamente.\n")) << r.salida;
        EXPECT_FALSE(fs::exists(diario));
        break;
      }
      case Salida::devuelta:
        EXPECT_TRUE(contiene(
            r.salida,
            "  *** La bitácora de mantenimiento " + diario + " está dañada. La base de datos " + bd +
                " no existía: se le devolvió el original de esta noche, completo, "
                "desde el archivo " +
                apartada + ", y se puso en línea; la bitácora dañada se guardó como " + diario + ".danada."))
            << r.salida;
        EXPECT_TRUE(contiene(r.salida, restaurada + ": una restauración, que pudo no haberse validado."))
            << r.salida;
        EXPECT_TRUE(contiene(r.salida, "1 bases de datos no se optimizaron por errores.\n")) << r.salida;
        EXPECT_TRUE(contiene(sin_datos(prom), "sanabase_company_in_service{empresa=\"ACME\"} 1\n")) << prom;
        EXPECT_FALSE(fs::exists(diario));
        EXPECT_EQ(leer_archivo(diario + ".danada"), contenido);
        EXPECT_FALSE(fs::exists(apartada));
        EXPECT_TRUE(contiene(estado, diario + ".danada")) << estado;
        // The next night maintains it as usual.
        r = e.correr("ACME");
        EXPECT_EQ(r.status, 0) << r.salida;
        EXPECT_TRUE(contiene(r.salida, "1 bases de datos se optimizaron correctamente.\n")) << r.salida;
        break;
      case Salida::sin_servicio:
        EXPECT_TRUE(
            contiene(r.salida, "  *** La bitácora de mantenimiento " + diario +
                                   " está dañada. ACME no tiene ninguna base de datos en servicio: no "
                                   "existe " +
                                   bd + ". Archivos de ACME: " + restaurada +
                                   ": una restauración, que pudo no haberse validado; " + diario +
                                   ": la bitácora de mantenimiento, que no se puede usar. No se movió ni se "
                                   "borró ningún archivo. No borre ninguna base de datos.\n"))
            << r.salida;
        EXPECT_TRUE(contiene(r.salida, "1 bases de datos no se optimizaron por errores.\n")) << r.salida;
        EXPECT_TRUE(contiene(sin_datos(prom), "sanabase_company_in_service{empresa=\"ACME\"} 0\n")) << prom;
        EXPECT_TRUE(
            contiene(estado, "; ACME no tiene ninguna base de datos en servicio: no existe " + bd + "."))
            << estado;
        EXPECT_EQ(correr_sanabase({"--status", e.configuracion("ACME")}).status, 2);
        EXPECT_FALSE(fs::exists(bd));
        EXPECT_EQ(leer_archivo(diario), contenido);
        EXPECT_EQ(leer_archivo(restaurada), restauracion);
        fs::rename(apartada_a_mano, apartada);
        continue;
    }
    EXPECT_TRUE(en_linea(bd));
    EXPECT_EQ(contar_filas(bd), m.filas);
  }
}

// Killed with the original set aside during its backup; one bit of the newest record, that the
// original was moved, flipped. Whatever the reader makes of the journal (the stage before, out of
// service under the company's name, or a damaged journal), the files say the original waits set
// aside: it goes back under the company's name and online, with every committed row.
TEST(DiarioRoto, KilledDuringTheBackupWithOneBitOfTheNewestRecordFlipped) {
  struct Caso {
    const char* nombre;
    std::function<std::size_t(const std::string& ranura)> byte;  // the byte whose bit flips
  };
  const Caso casos[] = {
      {"the stage", [](const std::string& r) { return r.find("etapa=") + 7; }},
      {"the checksum", [](const std::string& r) { return r.find('\n') - 1; }},
      {"the slot's start", [](const std::string&) { return std::size_t{1}; }},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    NocheMatada m;
    ASSERT_NO_FATAL_FAILURE(m.matar_tras("respaldo"));
    const std::string &bd = m.bd, &diario = m.diario;
    std::string contenido = leer_archivo(diario);
    // The newest record, in slot 0, says the original was moved; slot 1 that it was out of service.
    ASSERT_EQ(leer_ranuras(contenido).secuencia, 3u);
    ASSERT_EQ(analizar_archivo_diario(contenido, diario).etapa, EtapaCiclo::movida);
    contenido[c.byte(contenido.substr(0, TAMANO_RANURA))] ^= 0x04;
    escribir_archivo(diario, contenido);
    ::chmod(diario.c_str(), 0600);

    const Resultado r = m.e.correr("ACME");
    EXPECT_EQ(r.status, 0) << r.salida;
    EXPECT_TRUE(contiene(r.salida,
                         "Optimización de ACME:\n  Se encontró un mantenimiento interrumpido de ACME: se "
                         "restituyó la base de datos original desde el archivo " +
                             m.apartada + ".\n"))
        << r.salida;
    EXPECT_TRUE(contiene(r.salida, "1 bases de datos se optimizaron correctamente.\n")) << r.salida;
    EXPECT_FALSE(fs::exists(diario));
    EXPECT_TRUE(en_linea(bd));
    EXPECT_EQ(contar_filas(bd), m.filas);
  }
}
