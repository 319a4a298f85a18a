// Every fixed text of the run log. Texts that name the company read `estado().empresa` when called.
// Those kept verbatim for the ERP's earlier tool are in textos_heredados.h, included here.
#pragma once

#include <cstdint>
#include <string>

#include "ejecucion/textos_heredados.h"

namespace sanabase {

inline constexpr const char* PREFIJO_ERROR = "*** ";
inline constexpr const char* SUBJECT = "Resultado de optimización de base de datos";

// `texto` without PREFIJO_ERROR in front, for a line that is not the log's own.
std::string sin_prefijo_error(std::string texto);

std::string mensaje_inicio();
// The summary line of the companies that MAINTENANCE_DEADLINE left out.
std::string mensaje_empresas_no_iniciadas(std::int64_t count);
std::string mensaje_error_offline();
std::string mensaje_error_online();
std::string mensaje_desconectando();
std::string mensaje_desconexion_exitosa();
std::string mensaje_diagnosticando();
std::string mensaje_error_diagnosticar();
std::string mensaje_diagnostico_exitoso();
std::string mensaje_fin();
std::string mensaje_respaldando_BD_original(const std::string& origen, const std::string& destino);
std::string mensaje_respaldp_BD_original_ok();
std::string mensaje_size();
std::string mensaje_inicio_respaldar();
std::string mensaje_error_respaldar(const std::string& detalles);
std::string mensaje_exito_respaldar();
std::string mensaje_inicio_restaurar();
std::string mensaje_error_restaurar(const std::string& detalles);
std::string mensaje_exito_restaurar();
std::string mensaje_no_cuentas_correo();
std::string mensaje_error_smtp(const std::string& error);
std::string mensaje_error_decrypt_pass(const std::string& error);
std::string mensaje_enviando_correo();
std::string mensaje_correo_enviado();
std::string mensaje_ignorar_empresas();
// A company count of the filter failed: its text, then the heading of the names left out.
std::string mensaje_error_filtro_empresas(const std::string& empresa, const std::string& error);
std::string mensaje_empresas_omitidas();
// A key the run needs is not in the configuration file (`estado().ruta_config`), with how the
// file misspells it when it does (estado().claves_mal_escritas).
std::string mensaje_falta_clave(const char* clave);
// A selected name in the list of those the ERP does not know: as written, or quoted with the
// blanks around it named, which the lookup keeps and the eye misses.
std::string mensaje_empresa_ignorada(const std::string& empresa);
// "al principio", "al final", "al principio y al final": where `texto` has blanks; null: nowhere.
const char* texto_blancos_alrededor(const std::string& texto);
// The server refused the administrator's user name and password of RUTA_SYSDBA_PASSWORD.
std::string mensaje_login_rechazado();
// RUTA_CONEX names a folder without the ERP's configuration database.
std::string mensaje_falta_bd_config(const std::string& ruta);

}  // namespace sanabase
