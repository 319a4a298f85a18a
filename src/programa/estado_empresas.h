// "sanabase --status": a monitoring check of every selected company from what the data folder holds
// (the history, the backups and their copies, the last proof of them, a pending journal, files a
// cycle left). It reads only: no database is attached, nothing is created or changed.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "empresa/rutas_empresa.h"
#include "respaldos/historial.h"
#include "respaldos/verificacion_respaldos.h"
#include "util/texto.h"

namespace sanabase {

inline constexpr const char* OPCION_ESTADO = "--status";
inline constexpr const char* OPCION_JSON = "--json";
inline constexpr const char* OPCION_EMPRESA = "--empresa";
inline constexpr const char* OPCION_AVISO = "-w";
inline constexpr const char* OPCION_CRITICO = "-c";

// The states of a monitoring check, which are its exit statuses.
enum class Nivel { ok = 0, advertencia = 1, critico = 2, desconocido = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* texto_nivel(Nivel n);

// One thing wrong with a company, in a few words for the summary line.
struct Falla {
  Nivel nivel = Nivel::ok;
  std::string texto;
};

// A kept backup or copy that is not what its cycle wrote.
struct Hallazgo {
  std::string ruta;
  bool es_copia = false;
  // "no coincide" or "ilegible" (the last --verify), or "cambió" (its size or time is not the
  // recorded one).
  std::string resultado;
  std::string detalle;
};

struct EstadoEmpresa {
  std::string empresa;
  std::optional<RegistroHistorial> ultimo_exito, ultimo_intento;
  int intentos_fallidos = 0;  // cycles that did not succeed after the last one that did
  std::optional<double> horas_desde_exito;
  std::string respaldo;  // the newest backup's path
  bool hay_respaldo = false;
  std::int64_t edad_respaldo = 0;  // seconds
  std::uintmax_t tamano_respaldo = 0;
  std::size_t respaldos_guardados = 0;
  bool copia_configurada = false;  // BACKUP_COPY_DIR is set
  std::string copia;               // the last success's verified copy, when it stands
  std::optional<std::uintmax_t> tamano_bd;
  bool en_servicio = true;
  bool en_curso = false;        // a live run is maintaining it now
  std::string etapa_pendiente;  // empty: no interrupted cycle pending
  std::string diario;
  std::vector<std::string> sobrantes;
  std::vector<Hallazgo> hallazgos;
  std::vector<Falla> fallas;
  // False when the last run skipped it because table EMPRESAS does not know it.
  bool registrada = true;
  std::string linea;  // the sentence for an administrator

  Nivel nivel() const;
};

// Hours since the last success past which a company is a warning (0: never) and critical.
struct Umbrales {
  int aviso = 25;
  int critico = 26;
};

struct EstadoCorrida {
  std::time_t hora = 0;
  Umbrales umbrales;
  std::vector<EstadoEmpresa> empresas;
  // UNKNOWN: the status could not be read, and why.
  std::string error;

  Nivel nivel() const;
};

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
