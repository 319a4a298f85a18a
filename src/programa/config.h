// The configuration file: KEY=value lines written for one process and version.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sanabase {

// The file at `ruta` as the run reads it: the values of the eight keys it sets (a later line
// wins), with what it silently takes otherwise than the writer meant, for the texts that name a
// fault: a key's winning line whose value a second "=" cut short (by key, the text that says so),
// and the lines the run does not take for one of the eight keys because of blanks around the key
// or its case (by the key meant, the text that says so). Fails when the file cannot be read or is
// not UTF-8.
struct LecturaConfig {
  std::map<std::string, std::string> valores;
  std::map<std::string, std::string> valores_cortados;
  std::map<std::string, std::string> mal_escritas;
};
LecturaConfig lectura_config(const std::string& ruta);

// The run's reading of the configuration file, which --check, --status, --verify and --restore
// share: the file named by ruta_config, each key's value in its run-state field (an absent key
// leaves it unset): destinatarios as written, ruta_dir_datos, ruta_gbak, ruta_sysdba_creds, and
// empresas_seleccionadas ("Config" when TIPO_DB is "CM", unset while TIPO_DB is absent) with
// es_config (and claves_mal_escritas). Returns the reading, for what each caller checks of the
// values. Reports nothing and ends nothing; fails when the file cannot be read or is not UTF-8.
LecturaConfig leer_config();

// The run's use of it: prints the invalid recipients (and clears them), ends the program
// (SalidaPrograma 1) when the file is for another process or version, fails on a missing tested
// key, and names the log file.
void leer_archivo_config();

// Whether a recipients entry begins like a mail address.
bool direccion_valida(const std::string& entrada);

// What a run decides about the keys of a configuration file, for the run and for --check alike.
// The entries of a recipients text that are not mail addresses (empty ones are no entry).
std::vector<std::string> direcciones_invalidas(const std::string& destinatarios);
// The keys a run cannot do without that `valores` lacks, in the order the run needs them;
// EMPRESAS_SELECCIONADAS only when TIPO_DB is not "CM". The run ends at the first with
// mensaje_falta_clave.
std::vector<std::string> claves_faltantes(const std::map<std::string, std::string>& valores);
// The file was written for another process (TIPO_PROCESO other than "O") or another version of
// its format (VERSION_ARCHIVO other than "1.0"). A missing key fails with mensaje_falta_clave.
bool config_de_otro_proceso(const std::map<std::string, std::string>& valores);
bool config_de_otra_version(const std::map<std::string, std::string>& valores);

// What --status and --verify need of the configuration file `ruta` (set as ruta_config), read as
// the run reads it, attaching to nothing: they fail with a text when it cannot be read or lacks
// RUTA_CONEX or TIPO_DB, and check nothing else of it.
void leer_config_de_consulta(const std::string& ruta);
// One name of a selection, trimmed as the cycle trims it, and why its cycle refuses it
// (problema_de_nombre), when it does.
struct EmpresaSeleccionada {
  std::string empresa;
  std::optional<std::string> problema;
};
// Every name of `seleccion`, in order; an empty entry (",," or a comma at the end) is no name.
std::vector<EmpresaSeleccionada> seleccion_de(const std::string& seleccion);
// The names the cycle accepts: the companies a run would maintain, as far as the file tells.
std::vector<std::string> empresas_de_seleccion(const std::string& seleccion);

// The configuration database of the data folder that RUTA_CONEX names.
std::string ruta_bd_config_de(const std::string& ruta_dir_datos);

}  // namespace sanabase
