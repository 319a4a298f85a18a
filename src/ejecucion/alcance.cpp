#include "ejecucion/alcance.h"

#include <new>

#include "ejecucion/errores.h"
#include "util/senales.h"

namespace sanabase {

Alcance alcance_de(const std::exception_ptr& falla) {
  try {
    std::rethrow_exception(falla);
  } catch (const Interrupcion&) {
    return Alcance::corrida;
  } catch (const ErrorRegistro&) {
    return Alcance::corrida;
  } catch (const std::bad_alloc&) {
    return Alcance::corrida;
  } catch (const FalloDePaso&) {
    return Alcance::empresa;
  } catch (const GbakRutaIncorrecta&) {
    return Alcance::corrida;
  } catch (const ErrorRecuperarCredsDB&) {
    return Alcance::corrida;
  } catch (const std::exception&) {
    return Alcance::empresa;
  } catch (...) {
    return Alcance::corrida;
  }
}

}  // namespace sanabase
