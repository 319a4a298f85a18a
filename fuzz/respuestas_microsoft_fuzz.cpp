// The Microsoft identity platform's token answer and Graph's answer to the send, whatever their
// status and body: every failure quoted clean, without the refresh token or the access token.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdexcept>
#include <string>

#include "apoyo_citas.h"
#include "correo/zts_microsoft_api.h"

using namespace sanabase;

namespace {

const std::string REFRESCO = "M.R3_BAY.refresco-secreto-0123";
const std::string ACCESO = "EwBwA8l6BAAUacceso0123";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  FuzzedDataProvider fdp(datos, largo);
  static constexpr long COMUNES[] = {200, 202, 204, 400, 401, 403, 429, 500};
  RespuestaHttp respuesta;
  respuesta.status =
      fdp.ConsumeBool() ? fdp.PickValueInArray(COMUNES) : fdp.ConsumeIntegralInRange<long>(0, 999);
  respuesta.cuerpo = fdp.ConsumeRemainingBytesAsString();

  try {
    token_de_respuesta_microsoft(respuesta, REFRESCO);
  } catch (const std::runtime_error& e) {
    fuzz::exigir_cita_limpia(e.what(), true, {REFRESCO});
  }

  const std::string resultado = resultado_envio_graph(respuesta, ACCESO);
  EXIGIR(resultado.empty() == (respuesta.status == 202));
  if (!resultado.empty()) {
    EXIGIR(resultado.rfind("Ocurrió un error al enviar el mensaje: " + std::to_string(respuesta.status) + " ",
                           0) == 0);
    fuzz::exigir_cita_limpia(resultado, true, {ACCESO});
  }
  return 0;
}
