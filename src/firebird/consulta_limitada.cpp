/*
 * Runs one query under a deadline: the profile is resolved on the calling thread, then login,
 * query and commit run on another through con_limite. One adjustable limit feeds the wait, the
 * client's connect bound and the error text. A timeout becomes ServidorNoResponde.
 */
#include "firebird/consulta_limitada.h"

#include <algorithm>

#include "ejecucion/errores.h"
#include "util/texto.h"

namespace sanabase {

std::chrono::milliseconds& limite_respuesta_servidor() {
  static std::chrono::milliseconds limite{LIMITE_RESPUESTA_SERVIDOR};
  return limite;
}

unsigned segundos_limite_respuesta() {
  // Rounds up, so 1500 ms gives 2; a limit of 0 ms gives 1, since 0 in segundos_conexion would
  // mean no bound.
  return static_cast<unsigned>(
      std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(limite_respuesta_servidor()).count()));
}

std::string texto_servidor_no_responde(const std::string& que, const std::string& accion) {
  return "El servidor Firebird no responde: " + accion + " " + que + " no terminó en " +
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
  destino.segundos_conexion = segundos_limite_respuesta();
  // The outer optional is empty on a timeout, the inner one when the query gives no row. The
  // captures are copies because the thread may outlive this call.
  std::optional<std::optional<Fila>> fila = con_limite(limite, [destino, sql] {
    Conexion conexion = conectar_a(destino);
    auto cursor = conexion.cursor();
    cursor.ejecutar(sql);
    std::optional<Fila> primera = cursor.primera();
    conexion.commit_y_cerrar();
    return primera;
  });
  if (!fila) throw ServidorNoResponde(texto_servidor_no_responde(destino.cadena));
  return *fila;
}

}  // namespace sanabase
