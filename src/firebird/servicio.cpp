#include "firebird/servicio.h"

#include <ibase.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "ejecucion/estado.h"
#include "firebird/firebird.h"
#include "firebird/respuesta_servicio.h"
#include "util/archivos.h"
#include "util/espera.h"

namespace sanabase {

namespace {

constexpr const char* FALLO =
    "No fue posible consultar al servidor Firebird qué bases de datos tiene abiertas: ";

// The wire protocol carries an answer of at most 65535 bytes; a larger buffer reads as empty.
constexpr std::size_t TAMANOS_RESPUESTA[] = {16384, 65535};

}  // namespace

namespace {

fb::Servicio adjuntar() {
  fb::Status st;
  fb::Constructor spb(Firebird::IXpbBuilder::SPB_ATTACH);
  spb->insertString(&st, isc_spb_user_name, estado().db_user.c_str());
  spb->insertString(&st, isc_spb_password, estado().db_pass.c_str());
  return fb::adjuntar_servicio("127.0.0.1:service_mgr", spb);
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

struct ServicioRetenido {
  std::mutex mutex;  // one question at a time on the attachment, from any cycle's thread
  int guardas = 0;
  std::optional<fb::Servicio> servicio;
};

ServicioRetenido& retenido() {
  static ServicioRetenido r;
  return r;
}

}  // namespace

ServicioDeLaCorrida::ServicioDeLaCorrida() {
  const std::lock_guard<std::mutex> cerrado(retenido().mutex);
  ++retenido().guardas;
}

ServicioDeLaCorrida::~ServicioDeLaCorrida() {
  ServicioRetenido& r = retenido();
  const std::lock_guard<std::mutex> cerrado(r.mutex);
  if (--r.guardas == 0) r.servicio.reset();  // detaches quietly
}

std::vector<std::string> bases_en_uso_por_servidor() {
  try {
    ServicioRetenido& r = retenido();
    const std::lock_guard<std::mutex> cerrado(r.mutex);
    if (r.guardas == 0) {
      fb::Servicio servicio = adjuntar();
      std::vector<std::string> bases = preguntar(servicio);
      servicio.terminar();
      return bases;
    }
    if (r.servicio) {
      try {
        return preguntar(*r.servicio);
      } catch (const fb::Error&) {
        // Dropped by the server since the last question: a new login answers, or fails in its words.
        r.servicio.reset();
      }
    }
    r.servicio.emplace(adjuntar());
    return preguntar(*r.servicio);
  } catch (const std::exception& e) {
    throw std::runtime_error(FALLO + std::string(e.what()));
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
