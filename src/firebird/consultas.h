// The queries of a run: the company filter and the users attached to a database.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sanabase {

class Cursor;

// How many rows of EMPRESAS have the name as NOMBRE_CORTO, whatever the column's character set: a
// name the column cannot hold (too long, or a character outside its set) counts 0.
long long contar_empresa(Cursor& cursor, const std::string& nombre);

// Runs `preguntas` on one cursor of one new connection to the configuration database (profile
// BDConfig), then commits and closes it, also when they fail: several questions, one login.
void en_bd_config(const std::function<void(Cursor&)>& preguntas);

// The names of the list that table EMPRESAS of the configuration database knows, unchanged and in
// their order; the others are logged. A count that fails anyway ends the filter: its failure and
// the names left out (that one and those after it) are logged. On a connection of its own, or on
// the caller's cursor, which may also be told the names that EMPRESAS does not know (`ignoradas`).
std::vector<std::string> limpiar_lista_empresas(const std::vector<std::string>& lista_empresas);
std::vector<std::string> limpiar_lista_empresas(Cursor& cursor,
                                                const std::vector<std::string>& lista_empresas,
                                                std::vector<std::string>* ignoradas = nullptr);

// The names of the list that table EMPRESAS of the configuration database knows; on a connection
// of its own (none for an empty list), or on the caller's cursor.
std::set<std::string> empresas_registradas(const std::vector<std::string>& nombres);
std::set<std::string> empresas_registradas(Cursor& cursor, const std::vector<std::string>& nombres);

// Whether anybody besides the server's own background attachments is attached to
// estado().ruta_bd_shutdown, and one "Usuario: {user} - Proceso: {process}," entry per attachment.
std::pair<bool, std::vector<std::string>> checar_usuarios_conectados();

}  // namespace sanabase
