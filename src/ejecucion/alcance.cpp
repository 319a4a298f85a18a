#include "ejecucion/alcance.h"

#include <new>

#include "ejecucion/errores.h"
#include "util/senales.h"

namespace sanabase {

Alcance alcance_de(const std::exception_ptr& falla) {
  try {
    std::rethrow_exception(falla);
  } catch (const FalloDePaso&) {
    return Alcance::empresa;
  } catch (const ErrorSanabase&) {
    // The program's own kinds that are not a company's: the log file, the gbak path, credentials.
    return Alcance::corrida;
  } catch (const Interrupcion&) {
    return Alcance::corrida;
  } catch (const std::bad_alloc&) {
    return Alcance::corrida;
  } catch (const std::exception&) {
    return Alcance::empresa;
  } catch (...) {
    return Alcance::corrida;
  }
}

std::string texto_de(const std::exception_ptr& falla) {
  try {
    std::rethrow_exception(falla);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "falla desconocida";
  }
}

}  // namespace sanabase
