// Owners for the objects of the Firebird client's interface, so that each one is ended and
// released on every path, and a status that raises each client failure at once with its own text.
#pragma once

#include <firebird/Interface.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sanabase::fb {

Firebird::IMaster* master();
Firebird::IUtil* util();

// A client failure: the client's own formatted text, and every error code of its status vector.
// Callers decide by the codes: the text comes from the message file, which a release or a
// translation changes.
class Error : public std::runtime_error {
 public:
  Error(const std::string& texto, std::vector<long> codigos)
      : std::runtime_error(texto), codigos_(std::move(codigos)) {}
  bool tiene(long codigo) const;
  const std::vector<long>& codigos() const { return codigos_; }

 private:
  std::vector<long> codigos_;
};

// Whether the client reached no server or lost the connection to it: nothing listens, the server
// is going down, or it dropped the connection. A refusal (a login, a right, a file) is an answer.
bool es_falta_de_conexion(const std::vector<long>& codigos);
inline bool es_falta_de_conexion(const Error& e) {
  return es_falta_de_conexion(e.codigos());
}

// The status for client calls that must succeed. The client hands each call's outcome to
// checkException, which raises a failure at once as an Error: the next call clears the status, so a
// failure checked later would be lost.
class Status final : public Firebird::BaseStatusWrapper<Status> {
 public:
  Status();
  ~Status();
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  static void checkException(Status* st);
};

// A status that only records, for the ends in destructors and cleanup paths, which must not raise.
class StatusCallado {
 public:
  StatusCallado();
  ~StatusCallado();
  StatusCallado(const StatusCallado&) = delete;
  StatusCallado& operator=(const StatusCallado&) = delete;

  Firebird::CheckStatusWrapper* operator&() { return &envoltura_; }
  bool fallo() const;

 private:
  Firebird::IStatus* status_;
  Firebird::CheckStatusWrapper envoltura_;
};

// Owns an interface that is only released (metadata, builders).
template <class T>
class Ref {
 public:
  explicit Ref(T* p = nullptr) : p_(p) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& otro) noexcept : p_(std::exchange(otro.p_, nullptr)) {}
  Ref& operator=(Ref&& otro) noexcept {
    if (this != &otro) {
      reset();
      p_ = std::exchange(otro.p_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset(T* p = nullptr) {
    if (p_) p_->release();
    p_ = p;
  }

 private:
  T* p_;
};

// How each owned kind of object is ended; the status given decides whether a failure raises.
template <class S>
void fin(Firebird::IAttachment* p, S* st) {
  p->detach(st);
}
template <class S>
void fin(Firebird::ITransaction* p, S* st) {
  p->rollback(st);
}
template <class S>
void fin(Firebird::IStatement* p, S* st) {
  p->free(st);
}
template <class S>
void fin(Firebird::IResultSet* p, S* st) {
  p->close(st);
}
template <class S>
void fin(Firebird::IService* p, S* st) {
  p->detach(st);
}
template <class S>
void fin(Firebird::IBlob* p, S* st) {
  p->close(st);
}

// Owns an interface that must be ended (detach, free, close, rollback) before it goes away. On
// success the client releases the interface itself; after a failed end it is released here.
template <class T>
class Manija {
 public:
  explicit Manija(T* p = nullptr) : p_(p) {}
  Manija(const Manija&) = delete;
  Manija& operator=(const Manija&) = delete;
  Manija(Manija&& otro) noexcept : p_(std::exchange(otro.p_, nullptr)) {}
  Manija& operator=(Manija&& otro) noexcept {
    if (this != &otro) {
      soltar();
      p_ = std::exchange(otro.p_, nullptr);
    }
    return *this;
  }
  ~Manija() { soltar(); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Ends the object and raises a failure; the object is given up either way.
  void terminar() {
    if (!p_) return;
    Status st;
    T* p = std::exchange(p_, nullptr);
    try {
      fin(p, &st);
    } catch (...) {
      p->release();
      throw;
    }
  }
  // Forgets the object without ending it (the client has already released it).
  T* desprender() { return std::exchange(p_, nullptr); }
  // Ends the object quietly (cleanup paths).
  void soltar() noexcept {
    if (!p_) return;
    StatusCallado st;
    fin(p_, &st);
    if (st.fallo()) p_->release();
    p_ = nullptr;
  }

 private:
  T* p_;
};

using Adjunto = Manija<Firebird::IAttachment>;
using Transaccion = Manija<Firebird::ITransaction>;
using Sentencia = Manija<Firebird::IStatement>;
using Resultado = Manija<Firebird::IResultSet>;
using Servicio = Manija<Firebird::IService>;
using Blob = Manija<Firebird::IBlob>;

// Owns a parameter-block builder, which is disposed rather than released.
class Constructor {
 public:
  explicit Constructor(unsigned tipo);
  ~Constructor() { p_->dispose(); }
  Constructor(const Constructor&) = delete;
  Constructor& operator=(const Constructor&) = delete;
  Firebird::IXpbBuilder* operator->() const { return p_; }

 private:
  Firebird::IXpbBuilder* p_;
};

using Metadata = Ref<Firebird::IMessageMetadata>;
using ConstructorMetadata = Ref<Firebird::IMetadataBuilder>;

// Commits the transaction; on failure it is rolled back quietly and the failure raised.
void commit(Transaccion& tra);

// Attach to a database, or to the local server's service manager, with the parameters built. The
// client installs its own SIGINT/SIGTERM handler at its first attachment; the program's own are put
// back here, whether the attachment succeeded or not.
Adjunto adjuntar(const std::string& cadena, Constructor& dpb);
Servicio adjuntar_servicio(const std::string& servidor, Constructor& spb);

}  // namespace sanabase::fb
