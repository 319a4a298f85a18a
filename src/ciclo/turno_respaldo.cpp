#include "ciclo/turno_respaldo.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "util/senales.h"

namespace sanabase {

namespace {

// How often a cycle waiting for the turn looks for a signal.
constexpr auto CADA = std::chrono::milliseconds(500);

std::mutex& candado_respaldo() {
  static std::mutex candado;
  return candado;
}
std::condition_variable& turno_libre() {
  static std::condition_variable cambio;
  return cambio;
}
bool respaldo_ocupado = false;

}  // namespace

TurnoDeRespaldo::TurnoDeRespaldo() {
  std::unique_lock<std::mutex> cerrado(candado_respaldo());
  while (respaldo_ocupado) {
    turno_libre().wait_for(cerrado, CADA);
    // Thrown with the lock held: the lock lets go as it unwinds, and no turn was taken.
    checar_interrupcion();
  }
  respaldo_ocupado = true;
}

TurnoDeRespaldo::~TurnoDeRespaldo() {
  {
    const std::lock_guard<std::mutex> cerrado(candado_respaldo());
    respaldo_ocupado = false;
  }
  turno_libre().notify_all();
}

}  // namespace sanabase
