/*
 * Reduces the facts gathered about companies to one monitoring level and to an in-service answer.
 * A company's level is the worst of its failures, and the run's level is the worst of its
 * companies.
 */
#include "programa/modelo_estado.h"

namespace sanabase {

namespace {

// Relies on the numeric order of Nivel: reordering its values would change which level wins.
Nivel peor(Nivel a, Nivel b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

}  // namespace

const char* texto_nivel(Nivel n) {
  switch (n) {
    case Nivel::ok:
      return "OK";
    case Nivel::advertencia:
      return "WARNING";
    case Nivel::critico:
      return "CRITICAL";
    case Nivel::desconocido:
      return "UNKNOWN";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // when a new level is not handled.
  return "UNKNOWN";
}

// No failures gives ok; a warning and a critical give critical.
Nivel EstadoEmpresa::nivel() const {
  Nivel n = Nivel::ok;
  for (const Falla& f : fallas) n = peor(n, f.nivel);
  return n;
}

// An error outranks whatever the companies say. Without one, an empty list gives ok.
Nivel EstadoCorrida::nivel() const {
  if (!error.empty()) return Nivel::desconocido;
  Nivel n = Nivel::ok;
  for (const EstadoEmpresa& e : empresas) n = peor(n, e.nivel());
  return n;
}

// A missing database counts as in service while a live run is maintaining it, but not otherwise.
// modo_apagado is tested for presence, so a recorded mode of 0 also means out of service, even
// during a cycle.
bool EstadoEmpresa::en_servicio() const {
  return pendiente != Pendiente::interrumpido_sin_mover && !modo_apagado && !(falta_bd && !en_curso());
}

}  // namespace sanabase
