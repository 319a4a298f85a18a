#include "dbserver/firebird.h"

#include <cstring>
#include <stdexcept>

namespace sanabase::fb {

Firebird::IMaster* master() {
  static Firebird::IMaster* const m = Firebird::fb_get_master_interface();
  return m;
}

Firebird::IUtil* util() {
  static Firebird::IUtil* const u = master()->getUtilInterface();
  return u;
}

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
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
  return t;
}

void Status::comprobar() const {
  if (fallo()) throw std::runtime_error(texto());
}

Constructor::Constructor(unsigned tipo, Status& st) : p_(util()->getXpbBuilder(&st, tipo, nullptr, 0)) {
  st.comprobar();
}

void commit(Transaccion& tra) {
  if (!tra) return;
  Status st;
  tra->commit(&st);
  if (st.fallo()) {
    tra.soltar();
    st.comprobar();
  }
  tra.desprender();
}

}  // namespace sanabase::fb
