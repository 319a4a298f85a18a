// The maintenance cycle of one company.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "empresa/rutas_empresa.h"

namespace sanabase {

// One company from start to end: its cycle (`nota`, a line for its block first), its history
// record and its metrics. True when the cycle succeeded, false after a step failure; other failures
// leave it once the company has its database back in service under its own name.
bool mantener_empresa(const std::string& nombre, const std::set<std::string>& ajenas,
                      std::optional<double> estimado, const std::optional<std::string>& nota);

// The size warning for a large database file at `rutas.bd`.
void size_warning(const RutasEmpresa& rutas);

}  // namespace sanabase
