// A list of texts written as Python writes the repr of a list of str: ['a', "b'c"].
#pragma once

#include <string>
#include <vector>

namespace sanabase {

// `entradas` must be valid UTF-8.
std::string lista_python(const std::vector<std::string>& entradas);

}  // namespace sanabase
