#include "firebird/servicio.h"

#include <ibase.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "firebird/consulta_limitada.h"
#include "firebird/firebird.h"
#include "firebird/respuesta_servicio.h"
#include "util/archivos.h"
#include "util/error_sistema.h"
#include "util/espera.h"

namespace sanabase {

namespace {

constexpr const char* CONSULTA_ABIERTAS = "consultar al servidor Firebird qué bases de datos tiene abiertas";

// The wire protocol carries an answer of at most 65535 bytes; a larger buffer reads as empty.
constexpr std::size_t TAMANOS_RESPUESTA[] = {16384, 65535};

const char* const SERVICIO = "127.0.0.1:service_mgr";

// A detach normally takes a round trip; one that a stopped server holds is left to the process's end.
constexpr std::chrono::seconds LIMITE_SOLTAR{1};

using ServicioCompartido = std::shared_ptr<fb::Servicio>;

// The run's administrator, read on the calling thread: the login itself may run on another.
struct Credencial {
  std::string usuario, clave;
};

Credencial credencial() {
  return {estado().db_user, estado().db_pass};
}

ServicioCompartido adjuntar(const Credencial& c) {
  fb::Status st;
  fb::Constructor spb(Firebird::IXpbBuilder::SPB_ATTACH);
  spb->insertString(&st, isc_spb_user_name, c.usuario.c_str());
  spb->insertString(&st, isc_spb_password, c.clave.c_str());
  spb->insertInt(&st, isc_spb_connect_timeout, static_cast<int>(segundos_limite_respuesta()));
  return std::make_shared<fb::Servicio>(fb::adjuntar_servicio(SERVICIO, spb));
}

std::vector<std::string> preguntar(fb::Servicio& servicio) {
  fb::Status st;
  // A long list of open databases does not fit a fixed buffer: ask again with more room.
  const unsigned char pedir[] = {isc_info_svc_svr_db_info};
  for (const std::size_t tamano : TAMANOS_RESPUESTA) {
    std::vector<unsigned char> respuesta(tamano);
    servicio->query(&st, 0, nullptr, sizeof pedir, pedir, static_cast<unsigned>(respuesta.size()),
                    respuesta.data());
    if (auto bases = leer_bases_en_uso(respuesta.data(), respuesta.size())) return *bases;
  }
  throw std::runtime_error("la lista de bases de datos abiertas no cabe en la respuesta del servidor");
}

// A server that stopped answering holds a login or a question for good, inside the client.
template <class F>
auto limitado(const char* accion, F f) {
  auto r = con_limite(limite_respuesta_servidor(), std::move(f));
  if (!r) throw ServidorNoResponde(texto_servidor_no_responde(SERVICIO, accion));
  return std::move(*r);
}

std::vector<std::string> preguntar_limitado(const ServicioCompartido& servicio) {
  return limitado("una consulta a", [servicio] { return preguntar(*servicio); });
}

ServicioCompartido adjuntar_limitado() {
  return limitado("un inicio de sesión en", [c = credencial()] { return adjuntar(c); });
}

struct ServicioRetenido {
  std::mutex mutex;  // one question at a time on the attachment, from any cycle's thread
  int guardas = 0;
  ServicioCompartido servicio;
};

// Never destroyed: a thread left waiting on a stopped server may outlive the run.
ServicioRetenido& retenido() {
  static ServicioRetenido* r = new ServicioRetenido;
  return *r;
}

}  // namespace

ServicioDeLaCorrida::ServicioDeLaCorrida() {
  const std::lock_guard<std::mutex> cerrado(retenido().mutex);
  ++retenido().guardas;
}

ServicioDeLaCorrida::~ServicioDeLaCorrida() {
  ServicioCompartido suelto;
  {
    ServicioRetenido& r = retenido();
    const std::lock_guard<std::mutex> cerrado(r.mutex);
    if (--r.guardas == 0) suelto = std::move(r.servicio);
  }
  if (!suelto) return;
  // The thread holds the last reference, so the detach happens there, finished or not.
  try {
    con_limite(LIMITE_SOLTAR, [suelto = std::move(suelto)]() mutable {
      suelto->soltar();
      suelto.reset();
      return true;
    });
  } catch (const std::exception&) {
    // No thread to detach on: the connection goes with the process.
  }
}

std::vector<std::string> bases_en_uso_por_servidor() {
  try {
    ServicioRetenido& r = retenido();
    const std::lock_guard<std::mutex> cerrado(r.mutex);
    if (r.guardas == 0) {
      return limitado("una consulta a", [c = credencial()] {
        ServicioCompartido servicio = adjuntar(c);
        std::vector<std::string> bases = preguntar(*servicio);
        servicio->terminar();
        return bases;
      });
    }
    if (r.servicio) {
      try {
        return preguntar_limitado(r.servicio);
      } catch (const fb::Error&) {
        // Dropped by the server since the last question: a new login answers, or fails in its words.
        r.servicio.reset();
      } catch (const ServidorNoResponde&) {
        r.servicio.reset();
        throw;
      }
    }
    r.servicio = adjuntar_limitado();
    return preguntar_limitado(r.servicio);
  } catch (const fb::Error& e) {
    // The first thing a run asks the server: a wrong password must not read as a server fault.
    if (e.tiene(isc_login))
      throw FalloConsultaServidor(
          mensaje_login_rechazado() + " " + texto_no_fue_posible(CONSULTA_ABIERTAS, e.what()), false);
    throw FalloConsultaServidor(texto_no_fue_posible(CONSULTA_ABIERTAS, e.what()),
                                fb::es_falta_de_conexion(e));
  } catch (const ServidorNoResponde& e) {
    throw FalloConsultaServidor(texto_no_fue_posible(CONSULTA_ABIERTAS, e.what()), true);
  } catch (const std::exception& e) {
    throw FalloConsultaServidor(texto_no_fue_posible(CONSULTA_ABIERTAS, e.what()), false);
  }
}

namespace {

// Whether the server's list of open databases holds any of `rutas`. The server names a database by
// the path it resolved, so resolved folders are compared too.
bool alguna_abierta(const std::vector<std::string>& rutas) {
  const std::vector<std::string> abiertas = bases_en_uso_por_servidor();
  return std::any_of(rutas.begin(), rutas.end(), [&](const std::string& r) {
    const std::string resuelta = ruta_resuelta(r);
    return std::any_of(abiertas.begin(), abiertas.end(),
                       [&](const std::string& a) { return a == r || a == resuelta; });
  });
}

}  // namespace

bool abierta_por_servidor(const std::string& ruta) {
  return alguna_abierta({ruta});
}

bool esperar_bases_libres(const std::vector<std::string>& rutas, std::chrono::milliseconds limite) {
  // The callers decide on what the server holds (whether a step took effect, whether a name is
  // free); an answer cut short by a signal would be a guess.
  return esperar([&] { return !alguna_abierta(rutas); },
                 {.hasta = std::chrono::steady_clock::now() + limite,
                  .pausa = std::chrono::milliseconds(250),
                  .ante_senal = AnteSenal::seguir,
                  .que = "esperar a que el servidor deje la base de datos"}) == FinEspera::cumplida;
}

}  // namespace sanabase
