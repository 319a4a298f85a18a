// The configuration file reader and its recipients check. The first byte chooses what the rest is:
// a whole configuration file, or the value of DESTINATARIOS in an otherwise valid file, whose
// verdict is compared with the regular expression the check stands for.
#include <regex>
#include <stdexcept>

#include "apoyo.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "programa/config.h"
#include "util/texto.h"

using namespace sanabase;

namespace {

bool sin_saltos(const std::string& s) {
  return s.find_first_of("\r\n") == std::string::npos;
}

// The pattern matched at the first character of the entry, not required to reach its end.
bool valida_segun_patron(const std::string& entrada) {
  static const std::regex patron("[^@]+@[^@]+\\.[^@]+");
  return std::regex_search(entrada, patron, std::regex_constants::match_continuous);
}

void leer(fuzz::ArchivoEnMemoria& archivo, const std::string& contenido) {
  archivo.escribir(reinterpret_cast<const uint8_t*>(contenido.data()), contenido.size());
  reiniciar_estado();
  estado().ruta_config = archivo.ruta();
  try {
    leer_archivo_config();
  } catch (const SalidaPrograma&) {
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenciar_salida();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t largo) {
  static fuzz::ArchivoEnMemoria archivo;
  if (largo == 0) return 0;
  const std::string resto(reinterpret_cast<const char*>(datos) + 1, largo - 1);
  const RunState& st = estado();

  if (datos[0] % 2 == 0) {
    leer(archivo, resto);
    // A value never takes a line break with it.
    EXIGIR(sin_saltos(st.destinatarios));
    for (const auto* campo :
         {&st.empresas_seleccionadas, &st.ruta_dir_datos, &st.ruta_gbak, &st.ruta_sysdba_creds})
      EXIGIR(!*campo || sin_saltos(**campo));
    EXIGIR(st.ruta_log_file.empty());
    return 0;
  }

  // std::regex recurses per character; keep it to entries it can take.
  if (!sin_saltos(resto) || resto.find('=') != std::string::npos || resto.size() > 512) return 0;
  leer(archivo, "TIPO_PROCESO=O\nVERSION_ARCHIVO=1.0\nTIPO_DB=EM\nEMPRESAS_SELECCIONADAS=A\nDESTINATARIOS=" +
                    resto + "\n");
  bool todas_validas = true;
  for (const std::string& entrada : partir(resto, ';')) {
    if (!entrada.empty() && !valida_segun_patron(entrada)) todas_validas = false;
  }
  // Invalid UTF-8 ends the read before anything is stored; otherwise all valid keeps the value.
  if (st.empresas_seleccionadas) {
    EXIGIR(st.destinatarios == (todas_validas ? resto : std::string()));
  }
  return 0;
}
