// Every path of a company's files comes from rutas_empresa: a company and the configuration
// database, each with and without a copy folder and a cycle's identity.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "empresa/rutas_empresa.h"
#include "suite_pura.h"

using namespace sanabase;

namespace {

using Filas = std::vector<std::pair<std::string, std::string>>;

// Pairs each path with its field's name, so that a failed comparison shows which field is wrong
// and not just two paths. A field added to RutasEmpresa is checked only once it is listed here and
// in the expected tables.
Filas filas(const RutasEmpresa& r) {
  return {{"carpeta_bd", r.carpeta_bd},
          {"bd", r.bd},
          {"archivada", r.archivada},
          {"apartada", r.apartada},
          {"restaurada", r.restaurada},
          {"restaurada_fija", r.restaurada_fija},
          {"carpeta_respaldos", r.carpeta_respaldos},
          {"carpeta_respaldo", r.carpeta_respaldo},
          {"respaldo", r.respaldo},
          {"respaldo_temporal", r.respaldo_temporal},
          {"diario", r.diario},
          {"diario_danado", r.diario_danado},
          {"historial", r.historial},
          {"verificacion", r.verificacion},
          {"carpeta_copia", r.carpeta_copia},
          {"copia", r.copia},
          {"copia_heredada", r.copia_heredada}};
}

// Compares by position, so the expected rows must follow the order of filas().
void comparar(const RutasEmpresa& r, const Filas& esperadas) {
  const Filas obtenidas = filas(r);
  // Must come before the loop: with fewer rows obtained than expected, obtenidas[i] would read
  // past the end. ASSERT leaves this function only, and the calling test goes on.
  ASSERT_EQ(obtenidas.size(), esperadas.size());
  for (std::size_t i = 0; i < esperadas.size(); ++i) {
    EXPECT_EQ(obtenidas[i], esperadas[i]);
  }
}

}  // namespace

SUITE_PURA(RutasEmpresa);

TEST(RutasEmpresa, ACompanysFilesLiveInTheDataFolderAndItsBackupFolder) {
  // The identity "123.456" goes into apartada and restaurada alone, whose names also start with a
  // dot; restaurada_fija is the same kind of name without either. The copy repeats the data folder
  // under the copy folder, /copias/datos, while copia_heredada sits directly in /copias.
  comparar(rutas_empresa("/datos", "ACME", false, "123.456", "/copias"),
           {{"carpeta_bd", "/datos"},
            {"bd", "/datos/ACME.fdb"},
            {"archivada", "/datos/ACME_ANT_TEMP_ZTS.fdb"},
            {"apartada", "/datos/.ACME_ANT_TEMP_ZTS.123.456.fdb"},
            {"restaurada", "/datos/.ACME_RESTAURADA_TEMP_ZTS.123.456.fdb"},
            {"restaurada_fija", "/datos/ACME_RESTAURADA_TEMP_ZTS.fdb"},
            {"carpeta_respaldos", "/datos/Respaldos"},
            {"carpeta_respaldo", "/datos/Respaldos"},
            {"respaldo", "/datos/Respaldos/ACME_MANTENIMIENTO.fbk"},
            {"respaldo_temporal", "/datos/Respaldos/ACME_MANTENIMIENTO.fbk.tmp"},
            {"diario", "/datos/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt"},
            {"diario_danado", "/datos/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt.danada"},
            {"historial", "/datos/Respaldos/HISTORIAL_MANTENIMIENTO.jsonl"},
            {"verificacion", "/datos/Respaldos/VERIFICACION_RESPALDOS.json"},
            {"carpeta_copia", "/copias/datos"},
            {"copia", "/copias/datos/ACME_MANTENIMIENTO.fbk"},
            {"copia_heredada", "/copias/ACME_MANTENIMIENTO.fbk"}});
}

TEST(RutasEmpresa, TheConfigurationDatabaseAndItsBackupsLiveInSystemWhileTheFolderFilesStayShared) {
  // With the flag true, the database, its backup and its journal go one level down, into System,
  // so carpeta_respaldo differs from carpeta_respaldos here. historial and verificacion stay in
  // /datos/Respaldos, shared with the companies. The empty identity leaves apartada and restaurada
  // empty instead of giving a name with a hole in it.
  comparar(rutas_empresa("/datos", "Config", true, "", "/copias"),
           {{"carpeta_bd", "/datos/System"},
            {"bd", "/datos/System/Config.fdb"},
            {"archivada", "/datos/System/Config_ANT_TEMP_ZTS.fdb"},
            {"apartada", ""},
            {"restaurada", ""},
            {"restaurada_fija", "/datos/System/Config_RESTAURADA_TEMP_ZTS.fdb"},
            {"carpeta_respaldos", "/datos/Respaldos"},
            {"carpeta_respaldo", "/datos/Respaldos/System"},
            {"respaldo", "/datos/Respaldos/System/Config_MANTENIMIENTO.fbk"},
            {"respaldo_temporal", "/datos/Respaldos/System/Config_MANTENIMIENTO.fbk.tmp"},
            {"diario", "/datos/Respaldos/System/Config_MANTENIMIENTO_EN_CURSO.txt"},
            {"diario_danado", "/datos/Respaldos/System/Config_MANTENIMIENTO_EN_CURSO.txt.danada"},
            {"historial", "/datos/Respaldos/HISTORIAL_MANTENIMIENTO.jsonl"},
            {"verificacion", "/datos/Respaldos/VERIFICACION_RESPALDOS.json"},
            {"carpeta_copia", "/copias/datos/System"},
            {"copia", "/copias/datos/System/Config_MANTENIMIENTO.fbk"},
            {"copia_heredada", "/copias/System/Config_MANTENIMIENTO.fbk"}});
}

TEST(RutasEmpresa, WithoutACopyFolderThereIsNoCopy) {
  // The identity and the copy folder are optional arguments. With no copy folder the three copy
  // paths must be empty, not paths built from the root such as /datos/ACME_MANTENIMIENTO.fbk.
  const RutasEmpresa r = rutas_empresa("/datos", "ACME", false);
  EXPECT_EQ(r.carpeta_copia, "");
  EXPECT_EQ(r.copia, "");
  EXPECT_EQ(r.copia_heredada, "");
}

TEST(RutasEmpresa, ARestoreKeepsTheDatabaseItReplacesUnderADatedName) {
  // The stamp is passed in and used unchanged, so the name does not depend on the clock at the
  // time of the call.
  EXPECT_EQ(ruta_antes_de_restaurar_en("/datos", "ACME", "20261216_222017"),
            "/datos/ACME_ANTES_DE_RESTAURAR_20261216_222017.fdb");
}
