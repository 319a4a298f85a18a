#include "firebird/consulta_limitada.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "ejecucion/errores.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// What the caller and the thread share; the thread may outlive the caller's wait.
struct Respuesta {
  std::mutex mutex;
  std::condition_variable lista;
  bool terminada = false;
  std::optional<Fila> fila;
  std::exception_ptr error;
};

}  // namespace

std::chrono::milliseconds& limite_respuesta_servidor() {
  static std::chrono::milliseconds limite{LIMITE_RESPUESTA_SERVIDOR};
  return limite;
}

std::string texto_servidor_no_responde(const std::string& que) {
  return "El servidor Firebird no responde: un inicio de sesión en " + que + " no terminó en " +
         texto_duracion(limite_respuesta_servidor()) +
         ". Reinicie el servidor Firebird (systemctl restart firebird3.0); si los inicios de sesión "
         "siguen sin responder, detenga el servidor, mueva a otra carpeta el archivo "
         "/tmp/firebird/fb12_trace y vuelva a iniciarlo.";
}

std::optional<Fila> primera_fila_con_limite(const std::string& nombre_perfil, const std::string& sql) {
  const auto limite = limite_respuesta_servidor();
  DestinoConexion destino = destino_de(nombre_perfil);
  // The client's own bound on the connect, besides the wait below, which also covers a server that
  // accepts the connection and then says nothing.
  destino.segundos_conexion =
      static_cast<unsigned>(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(limite).count()));
  auto respuesta = std::make_shared<Respuesta>();
  std::thread([respuesta, destino, sql] {
    std::optional<Fila> fila;
    std::exception_ptr error;
    try {
      Conexion conexion = conectar_a(destino);
      auto cursor = conexion.cursor();
      cursor.ejecutar(sql);
      fila = cursor.primera();
      conexion.commit_y_cerrar();
    } catch (...) {
      error = std::current_exception();
    }
    const std::lock_guard<std::mutex> cerrado(respuesta->mutex);
    respuesta->fila = std::move(fila);
    respuesta->error = error;
    respuesta->terminada = true;
    respuesta->lista.notify_all();
  }).detach();
  std::unique_lock<std::mutex> cerrado(respuesta->mutex);
  if (!respuesta->lista.wait_for(cerrado, limite, [&] { return respuesta->terminada; })) {
    throw ServidorNoResponde(texto_servidor_no_responde(destino.cadena));
  }
  if (respuesta->error) std::rethrow_exception(respuesta->error);
  return respuesta->fila;
}

}  // namespace sanabase
