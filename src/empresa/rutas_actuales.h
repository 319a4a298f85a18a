// The current company's paths in the run state, from rutas_empresa.
#pragma once

#include <string>

namespace sanabase {

// The company's paths in the run state, creating nothing; calcular_rutas also creates the
// configuration database's backup folder.
void fijar_rutas();
// The data folder's backup folder (the configuration database's backups go in "System" below it).
std::string ruta_dir_respaldos(const std::string& ruta_dir_datos);
void calcular_rutas();
void crear_carpetas_varias();

// The current company's backup while gbak writes it.
std::string ruta_respaldo_temporal();

}  // namespace sanabase
