// What a company's name must be before its cycle uses it in file names. The run's cycle and
// --check both ask these, so that --check reports what the run would refuse.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sanabase {

// Why the (trimmed) name cannot serve as the name of its database files: empty, beginning with ".", with
// "/" or control characters, or ending like the files another company's cycle keeps. The text
// begins with PREFIJO_ERROR; nullopt when the name serves.
std::optional<std::string> problema_de_nombre(const std::string& empresa);

// `empresa` as it may be printed: each control character as '?'.
std::string nombre_visible(const std::string& empresa);

// The file names the cycle of `empresa` keeps for itself, as company names.
std::vector<std::string> nombres_propios(const std::string& empresa);

// Why the cycle of `empresa`, whose database lies in `carpeta_bd`, would take another company's
// database for one of its own files (`ajenas`: those of nombres_propios that EMPRESAS knows).
// The text begins with PREFIJO_ERROR; nullopt when there is no such company.
std::optional<std::string> choque_con_otra_empresa(const std::string& empresa, const std::string& carpeta_bd,
                                                   const std::set<std::string>& ajenas);

}  // namespace sanabase
