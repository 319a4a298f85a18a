// The maintenance cycle of each selected company and the run's summary.
#pragma once

#include <chrono>
#include <string>

namespace sanabase {

// Company list, one cycle per name, summary. Lets through every failure that is not a step failure.
void optimizar_empresas();

// The company's paths in the run state, creating nothing; calcular_rutas also creates the
// configuration database's backup folder.
void fijar_rutas();
// The data folder's backup folder (the configuration database's backups go in "System" below it).
std::string ruta_dir_respaldos(const std::string& ruta_dir_datos);
void calcular_rutas();
void crear_carpetas_varias();
void size_warning();

// How long a file move waits for the server to let go of a database it still has open
// (a restore goes on in the server after its gbak dies). Tests may shorten it.
inline constexpr std::chrono::milliseconds ESPERA_SERVIDOR_LIBRE{std::chrono::seconds(60)};
std::chrono::milliseconds& espera_servidor_libre();

}  // namespace sanabase
