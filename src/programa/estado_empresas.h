// "sanabase --status": a monitoring check of every selected company from what the data folder holds
// (the history, the backups and their copies, the last proof of them, a pending journal, files a
// cycle left). It reads only: no database is attached, nothing is created or changed. It gathers
// the facts into one model per company; informe_estado.h renders them as text or JSON.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "empresa/rutas_empresa.h"
#include "programa/modelo_estado.h"
#include "respaldos/historial.h"
#include "respaldos/verificacion_respaldos.h"
#include "util/texto.h"

namespace sanabase {

inline constexpr const char* OPCION_ESTADO = "--status";
inline constexpr const char* OPCION_JSON = "--json";
inline constexpr const char* OPCION_EMPRESA = "--empresa";
inline constexpr const char* OPCION_AVISO = "-w";
inline constexpr const char* OPCION_CRITICO = "-c";

// The arguments after the option: [--json] [--empresa <nombre>] [-w <horas>] [-c <horas>] and the
// configuration file. Prints the check and returns its exit status: 0 OK, 1 WARNING, 2 CRITICAL,
// 3 UNKNOWN (a bad command line too).
int mostrar_estado(const std::vector<std::string>& argumentos);

// A selected name the cycle refuses (`problema`, problema_de_nombre's text): CRITICAL, since the run
// reports it as failed every night.
EstadoEmpresa empresa_rechazada(const std::string& empresa, const std::string& problema);

// A selected company that the last run skipped because the ERP does not register it (its record
// `omitida`): a warning, since the run skips it every night by design.
EstadoEmpresa empresa_no_registrada(const std::string& empresa, const RegistroHistorial& omitida);

// The state of the current company, whose paths are `rutas` (with the copy folder's), as of
// `ahora`, with what the last proof of the backups found.
EstadoEmpresa estado_empresa(const RutasEmpresa& rutas, const std::vector<RegistroHistorial>& historial,
                             const std::optional<Verificacion>& verificacion, std::time_t ahora,
                             Umbrales umbrales);

}  // namespace sanabase
