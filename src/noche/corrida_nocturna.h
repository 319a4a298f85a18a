// The night's run: the company list, one turn per company, the summary.
#pragma once

namespace sanabase {

// Company list, one cycle per name, summary. Lets through every failure that is not a step failure.
void optimizar_empresas();

}  // namespace sanabase
