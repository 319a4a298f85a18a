// The queries of a run: the company filter and the users attached to a database.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sanabase {

// The names of the list that table EMPRESAS of the configuration database knows, unchanged and in
// their order; the others are logged.
std::vector<std::string> limpiar_lista_empresas(const std::vector<std::string>& lista_empresas);

// The names of the list that table EMPRESAS of the configuration database knows, on one connection.
std::set<std::string> empresas_registradas(const std::vector<std::string>& nombres);

// Whether anybody besides the server's own background attachments is attached to
// estado().ruta_bd_shutdown, and one "Usuario: {user} - Proceso: {process}," entry per attachment.
std::pair<bool, std::vector<std::string>> checar_usuarios_conectados();

}  // namespace sanabase
