#include "util/espera.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/error_sistema.h"
#include "util/senales.h"

namespace sanabase {

namespace {

using Reloj = std::chrono::steady_clock;

// The one place where a received signal gets its answer: throws under `interrumpir`, true when
// the wait must end.
bool atender_senal(AnteSenal ante_senal) {
  if (senal_recibida() == 0) return false;
  switch (ante_senal) {
    case AnteSenal::interrumpir:
      checar_interrupcion();
      return false;
    case AnteSenal::terminar:
      return true;
    case AnteSenal::seguir:
      return false;
  }
  return false;
}

// A signal that does not end the wait leaves the pipe readable (every thread must see it), so the
// pipe is watched only when a signal would end the wait.
bool vigila_senal(AnteSenal ante_senal) {
  if (descriptor_aviso_senal() < 0) return false;
  switch (ante_senal) {
    case AnteSenal::interrumpir:
      return interrupciones_habilitadas();
    case AnteSenal::terminar:
      return true;
    case AnteSenal::seguir:
      return false;
  }
  return false;
}

// The wait on `descriptores` until `hasta` (nullopt: no limit).
FinEspera esperar_hasta(std::span<pollfd> descriptores, std::optional<Reloj::time_point> hasta,
                        AnteSenal ante_senal, const char* que) {
  for (pollfd& p : descriptores) p.revents = 0;
  if (atender_senal(ante_senal)) return FinEspera::interrumpida;
  std::vector<pollfd> todos(descriptores.begin(), descriptores.end());
  if (vigila_senal(ante_senal)) todos.push_back(pollfd{descriptor_aviso_senal(), POLLIN, 0});
  for (;;) {
    for (pollfd& p : todos) p.revents = 0;
    const int listos = ::poll(todos.data(), todos.size(), hasta ? milisegundos_hasta(*hasta) : -1);
    if (listos < 0 && errno != EINTR) {
      throw std::runtime_error(texto_no_fue_posible(std::string(que) + " (poll)", errno));
    }
    if (atender_senal(ante_senal)) return FinEspera::interrumpida;
    if (listos > 0) {
      bool alguno = false;
      for (size_t i = 0; i < descriptores.size(); ++i) {
        descriptores[i].revents = todos[i].revents;
        alguno = alguno || todos[i].revents != 0;
      }
      if (alguno) return FinEspera::cumplida;
      // The pipe readable with no signal standing (a byte left from a forgotten one): the rest of
      // the wait goes without it rather than spin.
      if (todos.size() > descriptores.size()) todos.pop_back();
    }
    if (hasta && Reloj::now() >= *hasta) return FinEspera::vencida;
  }
}

}  // namespace

int milisegundos_hasta(std::chrono::steady_clock::time_point momento) {
  const auto falta = std::chrono::ceil<std::chrono::milliseconds>(momento - Reloj::now()).count();
  return static_cast<int>(std::clamp<long long>(falta, 0, 1000 * 1000));
}

FinEspera esperar_descriptores(std::span<pollfd> descriptores, int milisegundos, AnteSenal ante_senal,
                               const char* que) {
  std::optional<Reloj::time_point> hasta;
  if (milisegundos >= 0) hasta = Reloj::now() + std::chrono::milliseconds(milisegundos);
  return esperar_hasta(descriptores, hasta, ante_senal, que);
}

FinEspera esperar(const std::function<bool()>& condicion, const Espera& espera) {
  for (int intento = 1;; ++intento) {
    if (condicion()) return FinEspera::cumplida;
    if (espera.intentos > 0 && intento >= espera.intentos) return FinEspera::vencida;
    const auto ahora = Reloj::now();
    if (ahora >= espera.hasta) return FinEspera::vencida;
    const auto fin_pausa = espera.hasta - ahora > espera.pausa ? ahora + espera.pausa : espera.hasta;
    if (esperar_hasta({}, fin_pausa, espera.ante_senal, espera.que) == FinEspera::interrumpida) {
      return FinEspera::interrumpida;
    }
  }
}

}  // namespace sanabase
