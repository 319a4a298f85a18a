// The program's own failure kinds. Each carries one complete text, `msg`, which is logged unchanged.
#pragma once

#include <stdexcept>
#include <string>

namespace sanabase {

class ErrorSanabase : public std::runtime_error {
 public:
  explicit ErrorSanabase(const std::string& msg) : std::runtime_error(msg) {}
  std::string msg() const { return what(); }
};

// The gbak tool is not at the configured path.
class GbakRutaIncorrecta : public ErrorSanabase {
  using ErrorSanabase::ErrorSanabase;
};

// The administrator credentials cannot be had.
class ErrorRecuperarCredsDB : public ErrorSanabase {
  using ErrorSanabase::ErrorSanabase;
};

// A failure that ends only the current company's cycle: the run goes on with the next company.
class FalloDePaso : public ErrorSanabase {
  using ErrorSanabase::ErrorSanabase;
};

// An offline, online or validation step failed.
class ErrorGfix : public FalloDePaso {
  using FalloDePaso::FalloDePaso;
};

// A backup or restore failed.
class ErrorGbak : public FalloDePaso {
  using FalloDePaso::FalloDePaso;
};

// A company's cycle cannot start or go on safely: a name that is not a file name, a journal that
// cannot be trusted, an interrupted cycle that could not be recovered, too little free space.
class ErrorEmpresa : public FalloDePaso {
  using FalloDePaso::FalloDePaso;
};

// The Firebird server did not answer a login within its limit: every company depends on it, so
// the run ends before another database leaves service.
class ServidorNoResponde : public ErrorSanabase {
  using ErrorSanabase::ErrorSanabase;
};

// The run's log file cannot take a line: without its record the run cannot go on.
class ErrorRegistro : public ErrorSanabase {
  using ErrorSanabase::ErrorSanabase;
};

// Ends the program at once with the given exit status (bad command line, file for another process).
class SalidaPrograma : public std::exception {
 public:
  explicit SalidaPrograma(int status) : status_(status) {}
  int status() const { return status_; }
  const char* what() const noexcept override { return "salida del programa"; }

 private:
  int status_;
};

}  // namespace sanabase
