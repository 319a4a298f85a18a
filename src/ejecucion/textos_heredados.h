// Texts kept verbatim for the ERP's earlier tool. The ERP, its users and the administrators' own
// scripts know them as that tool wrote them, odd spelling, punctuation and grammar included: do
// not correct them. tests/ejecucion/textos_heredados_test.cpp pins every one exactly, in one
// table; the test files named beside each pin it where it is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sanabase {

// A bad command line. The earlier tool's program file, "sanabase.exe", and "Parametros" and
// "configuracion" without their accents. Golden: programa/linea_de_ordenes_test.
inline constexpr const char* TEXTO_USO =
    "Parametros incorrectos.\nuso: sanabase.exe <archivo de configuracion> [<ruta para archivo log>] "
    "[<destinatarios de correo>] [<alias>]";

// A recipient that is not a mail address: "correó" with its accent. Golden: programa/config_test.
std::string texto_direccion_invalida(const std::string& direccion);

// A configuration file for another process or another version of its format: the full stop
// opens the second line (".El", ".La"). Golden: programa/config_test, programa/linea_de_ordenes_test.
inline constexpr const char* TEXTO_CONFIG_OTRO_PROCESO =
    "No fue posible leer el archivo de configuración\n.El archivo de configuración es para otro proceso.";
inline constexpr const char* TEXTO_CONFIG_OTRA_VERSION =
    "No fue posible leer el archivo de configuración\n.La versión del archivo de configuración no es "
    "compatible con la versión actual del programa.";

// gbak is not where RUTA_GBAK says: "Corriga". Golden: ciclo/ciclo_test, herramientas_test.
inline constexpr const char* TEXTO_GBAK_NO_ENCONTRADO =
    "No es posible continuar con el proceso de mantenimiento debido a que no se encuentra la herramienta "
    "gbak de Firebird.\nCorriga la ruta a la herramienta para continuar.";

// The note after a successful cycle: no blank between the full stop and "Puede". Golden:
// ciclo/ciclo_test.
std::string mensaje_instrucciones_BD_original(const std::string& nombre);

// The summary lines: "bases" in the plural whatever the count, "1 bases" included. Golden:
// ciclo/ciclo_test, ciclo_sesiones_test.
std::string mensaje_empresas_ok(std::int64_t count);
std::string mensaje_empresas_err(std::int64_t count);

// A database file that does not exist: the one error text without PREFIJO_ERROR. Golden:
// ciclo/herramientas_test.
std::string mensaje_error_bd_no_existe(const std::string& bd);

// One attached user as the earlier tool listed it, with its trailing comma: "Usuario: {user} -
// Proceso: {process},", and a null value as Python writes None. Golden: firebird/consultas_test.
std::string texto_usuario_conectado(const std::optional<std::string>& usuario,
                                    const std::optional<std::string>& proceso);

// The users attached to a database that did not go offline, as a Python list of str (lista_python):
// "Se detectaron los siguientes usuarios conectados: ['…', '…']". Golden:
// ciclo/herramientas_test.
std::string texto_usuarios_conectados(const std::vector<std::string>& usuarios);

}  // namespace sanabase
