// The run-wide values of one run. There is one per process; each company's cycle works on a copy
// of its own (its ContextoCiclo), since the cycle's fields are per company. The type has a header
// of its own because the context holds a copy and the lookup of the thread's state reads the
// context.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace sanabase {

struct RunState {
  std::string ruta_config;
  std::string ruta_dir_log_file;
  std::string ruta_log_file;
  std::string destinatarios;
  // Set from configuration keys: unset (key absent) is not the same as empty.
  std::optional<std::string> empresas_seleccionadas;
  std::optional<std::string> ruta_dir_datos;
  std::optional<std::string> ruta_gbak;
  std::optional<std::string> ruta_sysdba_creds;
  // A key the file writes so that the run does not take it (blanks around it, lower case), with
  // what is wrong, for the text that says it is missing.
  std::map<std::string, std::string> claves_mal_escritas;

  std::string ruta_gfix;
  std::string db_user;
  std::string db_pass;
  std::string ruta_bd_config;
  bool es_config = false;
  std::string empresa;
  // The current company's paths as a record of the run (fijar_rutas sets them); the cycle's steps
  // are handed theirs (RutasEmpresa) and never read these.
  std::string ruta_bd_actual;
  std::string ruta_archivar_bd_actual;
  // The hidden name of this cycle alone where the restore is written.
  std::string ruta_restaurar;
  std::string ruta_respaldo_bd_actual;
  std::string ruta_dir_respaldo;
  std::string ruta_bd_shutdown;
  bool desconexion_exitosa = false;
};

}  // namespace sanabase
