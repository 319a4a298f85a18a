#include "firebird/firebird.h"

#include <ibase.h>

#include <cstring>
#include <stdexcept>

#include "util/senales.h"
#include "util/texto.h"

namespace sanabase::fb {

Firebird::IMaster* master() {
  static Firebird::IMaster* const m = Firebird::fb_get_master_interface();
  return m;
}

Firebird::IUtil* util() {
  static Firebird::IUtil* const u = master()->getUtilInterface();
  return u;
}

namespace {

std::string texto(Firebird::IStatus* status) {
  char buffer[4096];
  buffer[0] = '\0';
  util()->formatStatus(buffer, sizeof buffer - 1, status);
  buffer[sizeof buffer - 1] = '\0';
  std::string t(buffer, ::strnlen(buffer, sizeof buffer));
  return recortar_final(t, " \n");
}

}  // namespace

bool Error::tiene(long codigo) const {
  for (long c : codigos_)
    if (c == codigo) return true;
  return false;
}

bool es_falta_de_conexion(const std::vector<long>& codigos) {
  // isc_network_error heads a failure to reach the host; a connection that broke later carries
  // only its read or write failure, or the server's word that it ended the connection or is
  // going down.
  static constexpr long SIN_CONEXION[] = {isc_network_error, isc_net_connect_err,    isc_net_read_err,
                                          isc_net_write_err, isc_lost_db_connection, isc_conn_lost,
                                          isc_att_shutdown,  isc_net_server_shutdown};
  for (long c : codigos)
    for (long s : SIN_CONEXION)
      if (c == s) return true;
  return false;
}

Status::Status() : BaseStatusWrapper(master()->getStatus()) {}

Status::~Status() {
  status->dispose();
}

void Status::checkException(Status* st) {
  if (!st->dirty || !(st->status->getState() & Firebird::IStatus::STATE_ERRORS)) return;
  // The status vector is clusters of an argument kind and its values; only the error codes count.
  std::vector<long> codigos;
  const intptr_t* v = st->status->getErrors();
  while (v && *v != isc_arg_end) {
    const intptr_t tipo = *v;
    if (tipo == isc_arg_gds) codigos.push_back(static_cast<long>(v[1]));
    v += tipo == isc_arg_cstring ? 3 : 2;
  }
  // The text and codes are copied now: the status is cleared by the next call.
  throw Error(texto(st->status), std::move(codigos));
}

StatusCallado::StatusCallado() : status_(master()->getStatus()), envoltura_(status_) {}

StatusCallado::~StatusCallado() {
  status_->dispose();
}

bool StatusCallado::fallo() const {
  return (status_->getState() & Firebird::IStatus::STATE_ERRORS) != 0;
}

Constructor::Constructor(unsigned tipo) {
  Status st;
  p_ = util()->getXpbBuilder(&st, tipo, nullptr, 0);
}

void commit(Transaccion& tra) {
  if (!tra) return;
  Status st;
  try {
    tra->commit(&st);
  } catch (...) {
    tra.soltar();
    throw;
  }
  tra.desprender();
}

namespace {

// The client installs its own SIGINT/SIGTERM handler at its first attachment, whether that succeeds
// or not: the program's own go back at once on both paths.
template <class Manejada, class Adjuntar>
Manejada adjuntar_con(Constructor& parametros, Adjuntar adjuntar_en) {
  Status st;
  const unsigned largo = parametros->getBufferLength(&st);
  const unsigned char* buffer = parametros->getBuffer(&st);
  Ref<Firebird::IProvider> proveedor(master()->getDispatcher());
  Manejada resultado;
  try {
    resultado = Manejada(adjuntar_en(proveedor.get(), &st, largo, buffer));
  } catch (...) {
    retomar_senales();
    throw;
  }
  retomar_senales();
  return resultado;
}

}  // namespace

Adjunto adjuntar(const std::string& cadena, Constructor& dpb) {
  return adjuntar_con<Adjunto>(
      dpb, [&cadena](Firebird::IProvider* p, Status* st, unsigned largo, const unsigned char* buffer) {
        return p->attachDatabase(st, cadena.c_str(), largo, buffer);
      });
}

Servicio adjuntar_servicio(const std::string& servidor, Constructor& spb) {
  return adjuntar_con<Servicio>(
      spb, [&servidor](Firebird::IProvider* p, Status* st, unsigned largo, const unsigned char* buffer) {
        return p->attachServiceManager(st, servidor.c_str(), largo, buffer);
      });
}

}  // namespace sanabase::fb
