// One question to the server that cannot hang the run: a server that stopped answering (stopped,
// or wedged on its shared memory) makes every login wait for good, inside the client library.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "firebird/conexion.h"

namespace sanabase {

// How long a login and its one question may take. Tests may change it.
inline constexpr std::chrono::milliseconds LIMITE_RESPUESTA_SERVIDOR{std::chrono::seconds(10)};
std::chrono::milliseconds& limite_respuesta_servidor();
// That limit in whole seconds, at least 1: the client's own bound on a connect, so that a thread
// left waiting on the server ends some day.
unsigned segundos_limite_respuesta();

// Runs `f` on a thread of its own and waits for it up to `limite`: its result, its exception
// raised again, or nullopt when it did not end in time. The thread is then left to end when the
// server answers, so `f` must own (by value or shared) all it uses.
template <class F>
auto con_limite(std::chrono::milliseconds limite, F f) -> std::optional<decltype(f())> {
  using T = decltype(f());
  struct Respuesta {
    std::mutex mutex;
    std::condition_variable lista;
    bool terminada = false;
    std::optional<T> valor;
    std::exception_ptr error;
  };
  auto respuesta = std::make_shared<Respuesta>();
  std::thread([respuesta, f = std::move(f)]() mutable {
    std::optional<T> valor;
    std::exception_ptr error;
    try {
      valor.emplace(f());
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard<std::mutex> cerrado(respuesta->mutex);
    respuesta->valor = std::move(valor);
    respuesta->error = error;
    respuesta->terminada = true;
    respuesta->lista.notify_all();
  }).detach();
  std::unique_lock<std::mutex> cerrado(respuesta->mutex);
  if (!respuesta->lista.wait_for(cerrado, limite, [&] { return respuesta->terminada; })) return std::nullopt;
  if (respuesta->error) std::rethrow_exception(respuesta->error);
  return std::move(respuesta->valor);
}

// Attaches through the database profile `nombre_perfil`, runs `sql` and gives its first row, on a
// thread of its own bounded by limite_respuesta_servidor(). A client failure is raised as it is;
// no answer in time fails with ServidorNoResponde (the thread is left to end when the server
// answers, holding nothing of the caller's).
std::optional<Fila> primera_fila_con_limite(const std::string& nombre_perfil, const std::string& sql);

// The text of ServidorNoResponde for a login to `que` (or what `accion` says was done there), with
// what to do about the server.
std::string texto_servidor_no_responde(const std::string& que,
                                       const std::string& accion = "un inicio de sesión en");

}  // namespace sanabase
