// The hidden names of a company's cycle: the original it sets aside and its restore take names no
// earlier night used, so that none can be a database a session still holds open.
#pragma once

#include <string>

namespace sanabase {

// A new identity for a cycle: its start and this process, and a count for a name listed twice.
std::string identidad_ciclo();

// "{carpeta}/.{empresa}{postfijo}.{identidad}.fdb".
std::string ruta_oculta(const std::string& carpeta, const std::string& empresa, const char* postfijo,
                        const std::string& identidad);

// Whether `nombre` (no folder) is one of `empresa`'s hidden names with that postfix, of any cycle.
bool es_nombre_oculto(const std::string& nombre, const std::string& empresa, const char* postfijo);

}  // namespace sanabase
