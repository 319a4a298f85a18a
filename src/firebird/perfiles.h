// Named connection profiles: which server, database, user and character set a name stands for.
#pragma once

#include <string>

namespace sanabase {

struct PerfilServidor {
  std::string nombre, host, user, password;
};

struct PerfilBD {
  std::string nombre, server, database, protocol, charset;
};

// Defines the server profile `local_zts` from estado().db_user and estado().db_pass.
void registrar_servidor_firebird();
// Defines the database profile `BDConfig` from estado().ruta_bd_config.
void registrar_bd_config();
// Defines (or replaces) a database profile; the values are copied.
void registrar_perfil_bd(const PerfilBD& perfil);
// Defines (or replaces) a server profile; the values are copied.
void registrar_perfil_servidor(const PerfilServidor& perfil);

// The profile of that name; an undefined name is raised.
const PerfilBD& perfil_bd(const std::string& nombre);
const PerfilServidor& perfil_servidor(const std::string& nombre);

// Forgets every profile (the process-wide reset).
void olvidar_perfiles();

}  // namespace sanabase
