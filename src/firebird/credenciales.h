// The server administrator's credentials, read from the server's SYSDBA.password file.
#pragma once

#include <optional>
#include <string>

namespace sanabase {

// Sets estado().db_user and estado().db_pass from the file at estado().ruta_sysdba_creds; raises
// ErrorRecuperarCredsDB when the file is missing, unreadable, or gives no user or password.
void cargar_creds_sysdba();

// When accounts other than its owner may read that file (it holds the administrator's password), a
// sentence that names it, its mode and how to close it; none otherwise.
std::optional<std::string> aviso_credenciales_legibles();

}  // namespace sanabase
