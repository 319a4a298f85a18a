// The readers of the mail services' answers, on answers no fake server needs to send.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "correo/secretos.h"
#include "correo/zts_gmail_api.h"
#include "correo/zts_microsoft_api.h"
#include "suite_pura.h"
#include "test_util.h"
#include "util/utf8.h"

using namespace sanabase;

namespace {

const std::string SECRETO = "1//refresco-secreto-0123";

}  // namespace

SUITE_PURA(RespuestasCorreo);

// Quoting drops control characters; one inside an echoed secret must not put it back together.
TEST(RespuestasCorreo, ASecretBrokenByAControlCharacterStaysMasked) {
  const std::string partido = "1//refresco-secr" + std::string(1, '\0') + "\x01" + "eto-0123";
  const std::string casos[] = {
      "token " + partido + " revocado",
      R"({"error":"invalid_grant","error_description":"1//refresco-\u0007secreto-0123"})",
      R"({"error":{"code":400,"message":"1//refresco-secreto-\u001b0123"}})",
  };
  for (const std::string& cuerpo : casos) {
    SCOPED_TRACE(cuerpo);
    const std::string textos[] = {
        fallo_de([&] {
          token_de_respuesta_google({400, cuerpo}, {SECRETO});
        }),
        resultado_envio_google({400, cuerpo}, {SECRETO}),
        fallo_de([&] {
          token_de_respuesta_microsoft({400, cuerpo}, SECRETO);
        }),
        resultado_envio_graph({400, cuerpo}, SECRETO),
    };
    for (const std::string& texto : textos) {
      EXPECT_EQ(texto.find(SECRETO), std::string::npos) << texto;
      EXPECT_EQ(texto.find("\x01"), std::string::npos) << texto;
    }
  }
  // A secret that the cut at the quote's limit would split is masked before the cut.
  const std::string largo = std::string(MAXIMO_CITA - 5, 'x') + SECRETO;
  EXPECT_EQ(citar_sin_secretos(largo, {SECRETO}).find("1//re"), std::string::npos);
}
