// The server administrator's credentials, read from the server's SYSDBA.password file.
#pragma once

namespace sanabase {

// Sets estado().db_user and estado().db_pass from the file at estado().ruta_sysdba_creds; raises
// ErrorRecuperarCredsDB when the file is missing, unreadable, or gives no user or password.
void cargar_creds_sysdba();

}  // namespace sanabase
