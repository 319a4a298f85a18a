// Owners for the objects of the Firebird client's interface, so that each one is ended and
// released on every path, and a status that turns a client failure into its own formatted text.
#pragma once

#include <firebird/Interface.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sanabase::fb {

Firebird::IMaster* master();
Firebird::IUtil* util();

// A client failure: the client's own formatted text, and its error codes.
class Error : public std::runtime_error {
 public:
  Error(const std::string& texto, std::vector<long> codigos)
      : std::runtime_error(texto), codigos_(std::move(codigos)) {}
  bool tiene(long codigo) const;

 private:
  std::vector<long> codigos_;
};

// One client status. A failure recorded in it is raised by comprobar() as an Error whose text is
// the client's own formatted text.
class Status {
 public:
  Status();
  ~Status();
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  Firebird::CheckStatusWrapper* operator&() { return &envoltura_; }
  bool fallo() const;
  std::string texto() const;
  void comprobar() const;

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

// Owns an interface that must be ended (detach, free, close, rollback) before it goes away. On
// success the client releases the interface itself; after a failed end it is released here.
template <class T, void (T::*Fin)(Firebird::CheckStatusWrapper*)>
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
    (p_->*Fin)(&st);
    if (st.fallo()) std::exchange(p_, nullptr)->release();
    p_ = nullptr;
    st.comprobar();
  }
  // Forgets the object without ending it (the client has already released it).
  T* desprender() { return std::exchange(p_, nullptr); }
  // Ends the object quietly (cleanup paths).
  void soltar() noexcept {
    if (!p_) return;
    Status st;
    (p_->*Fin)(&st);
    if (st.fallo()) p_->release();
    p_ = nullptr;
  }

 private:
  T* p_;
};

using Adjunto = Manija<Firebird::IAttachment, &Firebird::IAttachment::detach<Firebird::CheckStatusWrapper>>;
using Transaccion =
    Manija<Firebird::ITransaction, &Firebird::ITransaction::rollback<Firebird::CheckStatusWrapper>>;
using Sentencia = Manija<Firebird::IStatement, &Firebird::IStatement::free<Firebird::CheckStatusWrapper>>;
using Resultado = Manija<Firebird::IResultSet, &Firebird::IResultSet::close<Firebird::CheckStatusWrapper>>;
using Servicio = Manija<Firebird::IService, &Firebird::IService::detach<Firebird::CheckStatusWrapper>>;
using Blob = Manija<Firebird::IBlob, &Firebird::IBlob::close<Firebird::CheckStatusWrapper>>;
// Owns a parameter-block builder, which is disposed rather than released.
class Constructor {
 public:
  Constructor(unsigned tipo, Status& st);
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

}  // namespace sanabase::fb
