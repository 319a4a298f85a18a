// Google's token and error answers, whatever their status and body: a token only from a 200 answer,
// and every refusal quoted clean, without the refresh token, the client secret or the access token.
#include <fuzzer/FuzzedDataProvider.h>

#include <stdexcept>
#include <string>

#include "apoyo_citas.h"
#include "correo/zts_gmail_api.h"

using namespace sanabase;

namespace {

const std::vector<std::string> SECRETOS{"1//refresco-secreto-0123", "SecretoDeCliente0123",
                                        "ya29.acceso-0123"};

long estado_http(FuzzedDataProvider& fdp) {
  static constexpr long COMUNES[] = {200, 400, 401, 403, 429, 500, 503};
  return fdp.ConsumeBool() ? fdp.PickValueInArray(COMUNES) : fdp.ConsumeIntegralInRange<long>(0, 999);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  FuzzedDataProvider fdp(datos, largo);
  RespuestaHttp respuesta;
  respuesta.status = estado_http(fdp);
  respuesta.cuerpo = fdp.ConsumeRemainingBytesAsString();

  try {
    const std::string token = token_de_respuesta_google(respuesta, SECRETOS);
    EXIGIR(respuesta.status == 200 && !token.empty());
  } catch (const std::runtime_error& e) {
    fuzz::exigir_cita_limpia(e.what(), true, SECRETOS);
  }

  const std::string resultado = resultado_envio_google(respuesta, SECRETOS);
  EXIGIR(resultado.empty() == (respuesta.status >= 200 && respuesta.status < 300));
  if (!resultado.empty()) {
    EXIGIR(resultado.rfind("Ocurrió un error al enviar el mensaje: ", 0) == 0);
    fuzz::exigir_cita_limpia(resultado, true, SECRETOS);
  }
  return 0;
}
