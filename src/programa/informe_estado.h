// What `--status` prints: the monitoring check's summary line with its performance data and one
// sentence per company, or the same facts as one JSON document. Made from the model alone: each
// company's sentence is written in one place, for the text and for the JSON's "linea".
#pragma once

#include <string>

#include "programa/modelo_estado.h"

namespace sanabase {

// "SANABASE CRITICAL - ACME: fuera de servicio | 'ACME_horas_desde_exito'=7.2;26;26;0 …", then the
// companies' sentences, one per line (no final line end).
std::string texto_estado(const EstadoCorrida& c);

// The first line alone.
std::string resumen_estado(const EstadoCorrida& c);

// The JSON document (no final line end).
std::string json_estado(const EstadoCorrida& c);

// "1 intento fallido", "2 intentos fallidos": in the summary and in the sentence alike.
std::string texto_intentos_fallidos(int n);

}  // namespace sanabase
