/*
 * Carries failures of the Firebird client from the status a call fills in to an exception with the
 * client's text and error codes, and commits transactions by that same pattern.
 */
#include "dbserver/firebird.h"

#include <ibase.h>

#include <cstring>
#include <stdexcept>

#include "common/texto.h"

namespace sanabase::fb {

Firebird::IMaster* master() {
  static Firebird::IMaster* const m = Firebird::fb_get_master_interface();
  return m;
}

Firebird::IUtil* util() {
  static Firebird::IUtil* const u = master()->getUtilInterface();
  return u;
}

// status_ is declared before envoltura_, so it is already set when the wrapper is built on it.
Status::Status() : status_(master()->getStatus()), envoltura_(status_) {}

Status::~Status() {
  status_->dispose();
}

bool Status::fallo() const {
  return (status_->getState() & Firebird::IStatus::STATE_ERRORS) != 0;
}

std::string Status::texto() const {
  char buffer[4096];
  buffer[0] = '\0';
  util()->formatStatus(buffer, sizeof buffer - 1, status_);
  buffer[sizeof buffer - 1] = '\0';
  std::string t(buffer, ::strnlen(buffer, sizeof buffer));
  return recortar_final(t, " \n");
}

bool Error::tiene(long codigo) const {
  for (long c : codigos_)
    if (c == codigo) return true;
  return false;
}

void Status::comprobar() const {
  if (!fallo()) return;
  // The status vector is clusters of an argument kind and its values; only the error codes count.
  std::vector<long> codigos;
  const intptr_t* v = status_->getErrors();
  while (v && *v != isc_arg_end) {
    const intptr_t tipo = *v;
    if (tipo == isc_arg_gds) codigos.push_back(static_cast<long>(v[1]));
    // A counted string takes three slots (kind, length, pointer), the other kinds two; a wrong
    // step would read values as kinds.
    v += tipo == isc_arg_cstring ? 3 : 2;
  }
  throw Error(texto(), std::move(codigos));
}

Constructor::Constructor(unsigned tipo, Status& st) : p_(util()->getXpbBuilder(&st, tipo, nullptr, 0)) {
  st.comprobar();
}

void commit(Transaccion& tra) {
  if (!tra) return;
  Status st;
  tra->commit(&st);
  if (st.fallo()) {
    // The rollback uses a status of its own, so st still holds the commit's error for the next
    // line.
    tra.soltar();
    st.comprobar();
  }
  // A successful commit has already released the interface; ending it again would touch a dead
  // object.
  tra.desprender();
}

}  // namespace sanabase::fb
