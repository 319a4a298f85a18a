// The model of "sanabase --status": the facts about each company and the check's levels, which
// estado_empresas.h gathers and informe_estado.h renders.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "respaldos/historial.h"

namespace sanabase {

// The states of a monitoring check, which are its exit statuses.
enum class Nivel { ok = 0, advertencia = 1, critico = 2, desconocido = 3 };

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
const char* texto_nivel(Nivel n);

// One thing wrong with a company, in a few words for the summary line.
struct Falla {
  Nivel nivel = Nivel::ok;
  std::string texto;
};

// What the last --verify or a look at the file found wrong with a kept backup or copy.
enum class TipoHallazgo {
  no_coincide,  // the last --verify read another SHA-256
  ilegible,     // the last --verify could not read it
  cambio,       // its size or time is not the recorded one
};

// A kept backup or copy that is not what its cycle wrote.
struct Hallazgo {
  std::string ruta;
  bool es_copia = false;
  TipoHallazgo tipo = TipoHallazgo::no_coincide;
  std::int64_t verificado = 0;  // when the --verify that found it ran
  std::string error_lectura;    // why it could not read it, when it said
  // As it is and as its cycle wrote it (cambio).
  std::uintmax_t tamano = 0;
  std::int64_t fecha = 0;
  std::optional<std::uintmax_t> tamano_escrito;
  std::int64_t escrito = 0;
};

// A journal that says a cycle has not ended.
enum class Pendiente {
  ninguno,
  en_curso,      // a live run is maintaining it now
  interrumpido,  // no run is finishing it
  // Interrupted while the database still had its name: it was left out of service, or may have been.
  interrumpido_sin_mover,
  ilegible,  // a journal that cannot be used
};

// A file a cycle left behind, with its size when it is a regular file.
struct Sobrante {
  std::string ruta;
  std::optional<std::uintmax_t> tamano;
};

// The facts about one company that --status reports; the sentence and the JSON are made from them.
struct EstadoEmpresa {
  std::string empresa;
  // Why the cycle refuses its name (problema_de_nombre's text): nothing else is looked at.
  std::optional<std::string> rechazo;
  // False when the last run skipped it because table EMPRESAS does not know it, which that run's
  // start says; nothing else is looked at.
  bool registrada = true;
  std::int64_t omitida = 0;

  std::optional<RegistroHistorial> ultimo_exito, ultimo_intento;
  int intentos_fallidos = 0;  // cycles that did not succeed after the last one that did
  std::optional<double> horas_desde_exito;
  std::optional<int> umbral_pasado;  // the hours of the threshold the last success is past
  // A later night the deadline left it out, with no attempt since.
  std::optional<RegistroHistorial> no_iniciado;

  std::string respaldo;  // the newest backup's path
  bool hay_respaldo = false;
  std::int64_t edad_respaldo = 0;  // seconds
  std::uintmax_t tamano_respaldo = 0;
  std::size_t respaldos_guardados = 0;
  bool copia_configurada = false;  // BACKUP_COPY_DIR is set
  std::string copia;               // the last success's verified copy, when it stands

  Pendiente pendiente = Pendiente::ninguno;
  std::string etapa_pendiente;  // its stage's text ("ilegible" for an unusable journal); empty: none
  std::string diario;
  std::string error_diario;  // why the journal cannot be used

  std::string bd;  // the database's path
  bool falta_bd = false;
  std::optional<std::uintmax_t> tamano_bd;
  // The shutdown mode its header records, when that leaves it out of service.
  std::optional<int> modo_apagado;
  // What brings it back online, when it is or may be out of service.
  std::string orden_en_servicio;

  std::vector<Sobrante> sobrantes;
  std::vector<Hallazgo> hallazgos;
  std::vector<Falla> fallas;

  Nivel nivel() const;
  bool en_curso() const { return pendiente == Pendiente::en_curso; }
  bool en_servicio() const;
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

}  // namespace sanabase
