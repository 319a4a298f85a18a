// The queries of a run: the company filter and the users attached to a database.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sanabase {

// The names of the list that table EMPRESAS of the configuration database knows, unchanged and in
// their order; the others are logged.
std::vector<std::string> limpiar_lista_empresas(const std::vector<std::string>& lista_empresas);

// Whether table EMPRESAS of the configuration database knows a company of exactly that name.
bool empresa_registrada(const std::string& nombre);

// Whether anybody besides the server's own background attachments is attached to
// estado().ruta_bd_shutdown, and one "Usuario: {user} - Proceso: {process}," entry per attachment.
std::pair<bool, std::vector<std::string>> checar_usuarios_conectados();

}  // namespace sanabase
