// A list of texts written as Python writes the repr of a list of str: ['a', "b'c"].
#pragma once

#include <string>
#include <vector>

namespace sanabase {

// Entries are UTF-8; a byte that is not is shown as Python shows a surrogate-escaped byte (\udcXX).
std::string lista_python(const std::vector<std::string>& entradas);

}  // namespace sanabase
