// The command line and the configuration file (KEY=value lines written for one process and version).
#pragma once

#include <cstdio>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sanabase {

// Reads the arguments (without the program name). Ends the program (SalidaPrograma 2) on a bad count.
void leer_params(const std::vector<std::string>& argumentos);

// Reads the file named by ruta_config into the run state and names the log file.
// Ends the program (SalidaPrograma 1) when the file is for another process or version.
void leer_archivo_config();

// The values of the eight keys that the file at `ruta` sets (a later line wins). Fails when the file
// cannot be read or is not UTF-8.
std::map<std::string, std::string> leer_claves_config(const std::string& ruta);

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
// The selection the run processes: "Config" (the configuration database) when TIPO_DB is "CM",
// else EMPRESAS_SELECCIONADAS, unset when absent. A missing TIPO_DB fails with mensaje_falta_clave.
std::optional<std::string> seleccion_de_config(const std::map<std::string, std::string>& valores);

// What --status and --verify read of the configuration file `ruta`, attaching to nothing: the data
// folder and the selection ("Config" when TIPO_DB is "CM"), set in the run state with ruta_config
// and es_config. Fails with a text when the file cannot be read or lacks RUTA_CONEX or TIPO_DB.
void leer_config_de_consulta(const std::string& ruta);
// The names of `seleccion` trimmed as the cycle trims them, without those no run processes
// (empty, ".", "..", or with a "/").
std::vector<std::string> empresas_de_seleccion(const std::string& seleccion);

// The configuration database of the data folder that RUTA_CONEX names.
std::string ruta_bd_config_de(const std::string& ruta_dir_datos);

// One line of the command's own output (standard output unless told), flushed at once.
void imprimir(const std::string& texto, std::FILE* salida = stdout);

}  // namespace sanabase
