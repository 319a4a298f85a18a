/*
 * Checks the mail text builders without any network: the Date header, the Message-ID and the
 * plain-text message with its transfer encoding. Expected values are written out in full or
 * derived from the input, and Base64 content is decoded again to compare it with the body.
 */
#include "correo/mime.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "correo/base64.h"
#include "suite_pura.h"

namespace sanabase {
namespace {

// Takes calendar values as people write them and shifts year and month to what std::tm wants.
// Nothing normalizes the result, so the caller must pass the right wday (0 is Sunday); desfase is
// in seconds east of UTC, so 5 * 3600 + 1800 reads as +0530.
std::tm hora_local(int anio, int mes, int dia, int wday, int h, int m, int s, long desfase) {
  std::tm t{};
  t.tm_year = anio - 1900;
  t.tm_mon = mes - 1;
  t.tm_mday = dia;
  t.tm_wday = wday;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  t.tm_gmtoff = desfase;
  return t;
}

SUITE_PURA(Mime);

TEST(Mime, DateIsTheRfc5322FormWithANumericZone) {
  EXPECT_EQ(fecha_rfc5322(hora_local(2024, 3, 5, 2, 2, 30, 0, -6 * 3600)), "Tue, 05 Mar 2024 02:30:00 -0600");
  EXPECT_EQ(fecha_rfc5322(hora_local(2023, 12, 31, 0, 23, 59, 59, 5 * 3600 + 1800)),
            "Sun, 31 Dec 2023 23:59:59 +0530");
  EXPECT_EQ(fecha_rfc5322(hora_local(2024, 1, 1, 1, 0, 0, 0, 0)), "Mon, 01 Jan 2024 00:00:00 +0000");
}

TEST(Mime, MessageIdsAreUniqueAndCarryTheDomain) {
  const std::string uno = identificador_mensaje("servidor.example.com");
  const std::string dos = identificador_mensaje("servidor.example.com");
  EXPECT_NE(uno, dos);
  // "<", 32 characters, "@", the 20 of the domain and ">" make 55, which puts the "@" at index 33.
  ASSERT_EQ(uno.size(), 1 + 32 + 1 + 20 + 1);
  EXPECT_EQ(uno.front(), '<');
  EXPECT_EQ(uno.substr(33), "@servidor.example.com>");
}

// RFC 5322 allows no line over 998 octets: an ASCII log with one goes as Base64, still us-ascii.
TEST(Mime, NoLineOfTheMessageIsLongerThan998Octets) {
  struct Caso {
    std::string cuerpo;
    const char* codificacion;
  };
  const std::string linea_998(998, 'x');
  const std::string linea_999(999, 'x');
  // The explicit length 11 keeps the NUL inside the last body; built from the bare literal, the
  // string would stop after "nulo".
  for (const Caso& caso :
       {Caso{"corta\n" + linea_998 + "\n", "7bit"}, Caso{"corta\n" + linea_999 + "\n", "base64"},
        Caso{linea_999, "base64"}, Caso{std::string("nulo\0medio\n", 11), "base64"}}) {
    SCOPED_TRACE(caso.cuerpo.size());
    const std::string mensaje = mensaje_texto_plano(caso.cuerpo, {{"Subject", "s"}});
    EXPECT_EQ(mensaje.rfind("Content-Type: text/plain; charset=\"us-ascii\"\r\nMIME-Version: 1.0\r\n"
                            "Content-Transfer-Encoding: " +
                                std::string(caso.codificacion) + "\r\n",
                            0),
              0u)
        << mensaje.substr(0, 120);
    std::size_t inicio = 0;
    for (std::size_t fin; (fin = mensaje.find("\r\n", inicio)) != std::string::npos; inicio = fin + 2) {
      EXPECT_LE(fin - inicio, MAXIMO_LINEA_MIME);
    }
    const std::string contenido = mensaje.substr(mensaje.find("\r\n\r\n") + 4);
    if (std::string(caso.codificacion) == "base64") {
      EXPECT_EQ(base64_decodificar(contenido), caso.cuerpo);
    }
  }
}

}  // namespace
}  // namespace sanabase
