// Where each file of a company lives, from the data folder alone: the one place that spells the
// names of the company's database, its working files, its backup and the backup folder's files.
#pragma once

#include <string>

namespace sanabase {

// The ends of the names the cycle gives a company's files.
inline constexpr const char* POSTFIJO_ANT_TEMP = "_ANT_TEMP_ZTS";
// The restore's name until it has validated: one the ERP never opens.
inline constexpr const char* POSTFIJO_RESTAURADA = "_RESTAURADA_TEMP_ZTS";
// A restore that sessions used before a roll-back: kept, never deleted by the program.
inline constexpr const char* POSTFIJO_RESTAURADA_CON_SESIONES = "_RESTAURADA_CON_SESIONES_ZTS";
// The database a restore of a kept backup replaced: "{empresa}_ANTES_DE_RESTAURAR_AAAAMMDD_HHMMSS.fdb".
inline constexpr const char* POSTFIJO_ANTES_DE_RESTAURAR = "_ANTES_DE_RESTAURAR_";

// The files every company of a data folder shares in its backup folder.
inline constexpr const char* NOMBRE_HISTORIAL = "HISTORIAL_MANTENIMIENTO.jsonl";
inline constexpr const char* NOMBRE_VERIFICACION = "VERIFICACION_RESPALDOS.json";

struct RutasEmpresa {
  std::string carpeta_bd;  // the data folder, or its System folder for the configuration database
  std::string bd;          // {empresa}.fdb, the database in service
  // {empresa}_ANT_TEMP_ZTS.fdb: the name the set-aside original keeps after a cycle.
  std::string archivada;
  // The hidden names of this cycle: the original set aside while the cycle runs and the restore
  // until it is validated. Empty without the cycle's identity.
  std::string apartada;
  std::string restaurada;
  // {empresa}_RESTAURADA_TEMP_ZTS.fdb: where an earlier version restored.
  std::string restaurada_fija;
  std::string carpeta_respaldos;  // {datos}/Respaldos: backups, history and verification file
  std::string carpeta_respaldo;   // the company's backups: Respaldos, or Respaldos/System
  std::string respaldo;           // {empresa}_MANTENIMIENTO.fbk
  std::string respaldo_temporal;  // the backup while gbak writes it
  std::string diario;             // {empresa}_MANTENIMIENTO_EN_CURSO.txt, next to the backup
  std::string diario_danado;      // where a journal that cannot be used is kept
  std::string historial;          // HISTORIAL_MANTENIMIENTO.jsonl
  std::string verificacion;       // VERIFICACION_RESPALDOS.json
  // The copy folder's counterparts of carpeta_respaldo and respaldo, in the data folder's own
  // folder there ({copias}/{nombre_de_ruta(datos)}), so that data folders sharing a copy folder
  // never take or prune each other's copies; empty without a copy folder.
  std::string carpeta_copia;
  std::string copia;
  // Where an earlier version copied it, straight into the copy folder: moved to `copia`'s folder
  // by the run once proven this data folder's.
  std::string copia_heredada;
};

// Pure: creates, reads and checks nothing. `identidad` names the cycle's hidden files and
// `carpeta_copias` is BACKUP_COPY_DIR; either may be empty.
RutasEmpresa rutas_empresa(const std::string& datos, const std::string& empresa, bool config,
                           const std::string& identidad = "", const std::string& carpeta_copias = "");

// The rules rutas_empresa follows for the files that sit beside a backup or in a backup folder, for
// code that holds that path rather than the data folder.
std::string ruta_bd_en(const std::string& carpeta_bd, const std::string& empresa);
// Where a restore of a kept backup keeps the database it replaces; `marca` is AAAAMMDD_HHMMSS.
std::string ruta_antes_de_restaurar_en(const std::string& carpeta_bd, const std::string& empresa,
                                       const std::string& marca);
std::string ruta_temporal_de(const std::string& respaldo);
std::string ruta_diario_junto_a(const std::string& respaldo, const std::string& empresa);
std::string ruta_diario_danado_de(const std::string& diario);
std::string ruta_historial_en(const std::string& carpeta_respaldos);
std::string ruta_verificacion_en(const std::string& carpeta_respaldos);

}  // namespace sanabase
