// The administrator credentials reader, compared with the same rules applied to code points.
#include <stdexcept>
#include <string>
#include <vector>

#include "apoyo.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "firebird/credenciales.h"
#include "util/utf8.h"

using namespace sanabase;

namespace {

std::string a_utf8(const std::u32string& s) {
  std::string r;
  for (char32_t c : s) r += fuzz::codificar_utf8(c);
  return r;
}

struct Esperado {
  std::string user, pass;
};

// Lines of characters, each break read as one "\n"; the user line less 9 characters in front and
// 1 behind when longer than 9, the password line less 14 and 2 when longer than 15.
Esperado referencia(const std::string& texto) {
  std::u32string cps;
  for (std::size_t i = 0; i < texto.size();) cps += *leer_utf8(texto, i);
  std::vector<std::u32string> lineas(1);
  for (std::size_t i = 0; i < cps.size(); ++i) {
    if (cps[i] == U'\r' || cps[i] == U'\n') {
      if (cps[i] == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n') ++i;
      lineas.back() += U'\n';
      lineas.emplace_back();
    } else {
      lineas.back() += cps[i];
    }
  }
  Esperado e;
  for (const auto& l : lineas) {
    if (l.find(U"ISC_USER=") != std::u32string::npos && l.size() > 9)
      e.user = a_utf8(l.substr(9, l.size() - 10));
    if (l.find(U"ISC_PASSWORD=") != std::u32string::npos && l.size() > 15)
      e.pass = a_utf8(l.substr(14, l.size() - 16));
  }
  return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  static fuzz::ArchivoEnMemoria archivo;
  archivo.escribir(datos, largo);
  const std::string texto(reinterpret_cast<const char*>(datos), largo);
  reiniciar_estado();
  estado().ruta_sysdba_creds = archivo.ruta();
  bool leidas = false;
  try {
    cargar_creds_sysdba();
    leidas = true;
  } catch (const ErrorRecuperarCredsDB&) {
  } catch (const std::runtime_error&) {
    EXIGIR(!utf8_valido(texto));  // only text that cannot be decoded fails outside the three cases
    return 0;
  }
  const Esperado e = referencia(texto);
  EXIGIR(leidas == (!e.user.empty() && !e.pass.empty()));
  if (leidas) {
    EXIGIR(estado().db_user == e.user);
    EXIGIR(estado().db_pass == e.pass);
  }
  return 0;
}
