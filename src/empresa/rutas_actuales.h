// The current company's paths, from rutas_empresa: made once per cycle and handed to its steps.
#pragma once

#include <string>

#include "empresa/rutas_empresa.h"

namespace sanabase {

// The current company's paths (its data folder, name and kind in the run state), with hidden names
// of their own: make them once per cycle and hand them on. The run state's path fields are set from
// them for what reads the run as a record; no step takes its paths from there. Creates nothing;
// calcular_rutas also creates the configuration database's backup folder.
RutasEmpresa fijar_rutas();
// The data folder's backup folder (the configuration database's backups go in "System" below it).
std::string ruta_dir_respaldos(const std::string& ruta_dir_datos);
RutasEmpresa calcular_rutas();
void crear_carpetas_varias(const RutasEmpresa& rutas);

}  // namespace sanabase
