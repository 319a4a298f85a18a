// The queries of a run: the company filter and the users attached to a database.
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sanabase {

class Cursor;

// How many rows of EMPRESAS have the name as NOMBRE_CORTO, whatever the column's character set: a
// name the column cannot hold (too long, or a character outside its set) counts 0.
long long contar_empresa(Cursor& cursor, const std::string& nombre);

// The names of the list that table EMPRESAS of the configuration database knows, unchanged and in
// their order; the others are logged. A count that fails anyway ends the filter: its failure and
// the names left out (that one and those after it) are logged.
std::vector<std::string> limpiar_lista_empresas(const std::vector<std::string>& lista_empresas);

// The names of the list that table EMPRESAS of the configuration database knows, on one connection.
std::set<std::string> empresas_registradas(const std::vector<std::string>& nombres);

// Whether anybody besides the server's own background attachments is attached to
// estado().ruta_bd_shutdown, and one "Usuario: {user} - Proceso: {process}," entry per attachment.
std::pair<bool, std::vector<std::string>> checar_usuarios_conectados();

}  // namespace sanabase
