/*
 * Reads the KEY=value configuration file and loads it into the shared run state. `lectura_config`
 * only parses, keeping notes on misspelled keys and cut values; `leer_config` copies the result
 * into the state and tolerates missing keys. On top of it, `leer_archivo_config` serves a run,
 * refusing a file of another process or version, and `leer_config_de_consulta` serves a
 * consultation, with fewer required keys. Both need the path of the file in the state before
 * `leer_config` runs; the consultation sets it itself. The remaining functions check recipients
 * and split the company selection.
 */
#include "programa/config.h"

#include <cctype>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <stdexcept>

#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/textos_heredados.h"
#include "empresa/nombre_empresa.h"
#include "empresa/rutas_empresa.h"
#include "programa/codigos_salida.h"
#include "programa/linea_de_ordenes.h"
#include "util/archivos.h"
#include "util/texto.h"
#include "util/utf8.h"

namespace sanabase {

namespace {

// Every invalid entry gets its line; one is enough for no mail to be sent.
void checar_destinatarios() {
  RunState& st = estado();
  const std::vector<std::string> invalidas = direcciones_invalidas(st.destinatarios);
  for (const std::string& dest : invalidas) imprimir(texto_direccion_invalida(dest));
  if (!invalidas.empty()) st.destinatarios.clear();
}

// Only presence counts: a key with an empty value passes. The reference points into `valores`, so
// the map must outlive it.
const std::string& requerir(const std::map<std::string, std::string>& valores, const char* clave) {
  auto it = valores.find(clave);
  if (it == valores.end()) {
    throw std::runtime_error(mensaje_falta_clave(clave));
  }
  return it->second;
}

}  // namespace

// "[^@]+@[^@]+\.[^@]+" matched at the start of the entry, not required to reach its end.
bool direccion_valida(const std::string& entrada) {
  auto arroba = entrada.find('@');
  if (arroba == std::string::npos || arroba == 0) return false;
  auto fin = entrada.find('@', arroba + 1);
  std::string dominio =
      entrada.substr(arroba + 1, fin == std::string::npos ? std::string::npos : fin - arroba - 1);
  // The dot needs a character on each side, so the first and last positions are skipped: "b.c"
  // passes, ".c" and "b." do not. Writing `i + 1 < size` keeps an empty domain from wrapping
  // around, as `size - 1` would.
  for (std::size_t i = 1; i + 1 < dominio.size(); ++i) {
    if (dominio[i] == '.') return true;
  }
  return false;
}

std::vector<std::string> direcciones_invalidas(const std::string& destinatarios) {
  std::vector<std::string> invalidas;
  for (const std::string& dest : partir(destinatarios, ';')) {
    if (!dest.empty() && !direccion_valida(dest)) invalidas.push_back(dest);
  }
  return invalidas;
}

// Lists every missing key at once, where `requerir` stops at the first. The selection is asked for
// only when TIPO_DB is there and is not "CM", since otherwise it is either not needed or not yet
// known to be.
std::vector<std::string> claves_faltantes(const std::map<std::string, std::string>& valores) {
  std::vector<std::string> faltan;
  for (const char* clave :
       {"TIPO_PROCESO", "VERSION_ARCHIVO", "TIPO_DB", "RUTA_CONEX", "RUTA_SYSDBA_PASSWORD", "RUTA_GBAK"}) {
    if (valores.count(clave) == 0) faltan.push_back(clave);
  }
  const auto tipo = valores.find("TIPO_DB");
  if (tipo != valores.end() && tipo->second != "CM" && valores.count("EMPRESAS_SELECCIONADAS") == 0) {
    faltan.push_back("EMPRESAS_SELECCIONADAS");
  }
  return faltan;
}

bool config_de_otro_proceso(const std::map<std::string, std::string>& valores) {
  return requerir(valores, "TIPO_PROCESO") != "O";
}

bool config_de_otra_version(const std::map<std::string, std::string>& valores) {
  return requerir(valores, "VERSION_ARCHIVO") != "1.0";
}

LecturaConfig leer_config() {
  RunState& st = estado();
  // A file that cannot be read leaves no recipients from before.
  st.destinatarios.clear();
  st.claves_mal_escritas.clear();
  // If this throws, the recipients and misspelled keys are already empty, while the paths and the
  // selection keep their earlier values.
  LecturaConfig lectura = lectura_config(st.ruta_config);
  const std::map<std::string, std::string>& valores = lectura.valores;
  st.claves_mal_escritas = lectura.mal_escritas;
  const auto valor = [&valores](const char* clave) -> std::optional<std::string> {
    const auto it = valores.find(clave);
    if (it == valores.end()) return std::nullopt;
    return it->second;
  };
  st.destinatarios = valor("DESTINATARIOS").value_or("");
  st.ruta_dir_datos = valor("RUTA_CONEX");
  st.ruta_gbak = valor("RUTA_GBAK");
  st.ruta_sysdba_creds = valor("RUTA_SYSDBA_PASSWORD");
  const std::optional<std::string> tipo = valor("TIPO_DB");
  // The selection waits for TIPO_DB, which decides what it is.
  st.empresas_seleccionadas.reset();
  if (tipo == "CM") {
    // With "CM" the file's own EMPRESAS_SELECCIONADAS is ignored.
    st.empresas_seleccionadas = "Config";
  } else if (tipo) {
    st.empresas_seleccionadas = valor("EMPRESAS_SELECCIONADAS");
  }
  // An unset selection compares unequal, which leaves `es_config` false.
  st.es_config = st.empresas_seleccionadas == "Config";
  return lectura;
}

void leer_config_de_consulta(const std::string& ruta) {
  estado().ruta_config = ruta;
  const std::map<std::string, std::string> valores = leer_config().valores;
  for (const char* clave : {"RUTA_CONEX", "TIPO_DB"}) requerir(valores, clave);
  // A consultation needs no selection: without one it names no company.
  RunState& st = estado();
  if (!st.empresas_seleccionadas) st.empresas_seleccionadas = "";
}

// Blank entries are dropped and refused names kept with their reason: "Uno, ,Dos" gives two
// entries. `empresas_de_seleccion` then filters out the refused ones.
std::vector<EmpresaSeleccionada> seleccion_de(const std::string& seleccion) {
  std::vector<EmpresaSeleccionada> nombres;
  for (const std::string& seleccionada : partir(seleccion, ',')) {
    std::string empresa = recortar(seleccionada, BLANCOS_ASCII);
    if (empresa.empty()) continue;
    // Computed before the name is moved into the list.
    std::optional<std::string> problema = problema_de_nombre(empresa);
    nombres.push_back({std::move(empresa), std::move(problema)});
  }
  return nombres;
}

std::vector<std::string> empresas_de_seleccion(const std::string& seleccion) {
  std::vector<std::string> empresas;
  // What the cycle refuses, the run never maintains.
  for (const EmpresaSeleccionada& n : seleccion_de(seleccion)) {
    if (!n.problema) empresas.push_back(n.empresa);
  }
  return empresas;
}

std::string ruta_bd_config_de(const std::string& ruta_dir_datos) {
  return rutas_empresa(ruta_dir_datos, "Config", true).bd;
}

// Throws when the text is not valid UTF-8. A misspelled or cut entry does not stop the reading; it
// is noted for the caller to report.
LecturaConfig lectura_config(const std::string& ruta) {
  const std::string contenido = leer_archivo_de_ajustes(ruta, "el archivo de configuración");
  if (!utf8_valido(contenido)) {
    throw std::runtime_error("No fue posible leer el archivo de configuración " + ruta +
                             ": no es texto UTF-8 válido.");
  }
  static const char* const claves[] = {"VERSION_ARCHIVO",        "TIPO_PROCESO", "TIPO_DB",
                                       "EMPRESAS_SELECCIONADAS", "RUTA_CONEX",   "RUTA_GBAK",
                                       "RUTA_SYSDBA_PASSWORD",   "DESTINATARIOS"};
  // The known key `texto` is, or null.
  const auto conocida = [](const std::string& texto) -> const char* {
    for (const char* clave : claves) {
      if (texto == clave) return clave;
    }
    return nullptr;
  };
  LecturaConfig lectura;
  int numero = 0;
  for (const Linea& linea : partir_lineas(contenido)) {
    ++numero;
    auto piezas = partir(linea.texto, '=');
    std::string clave = piezas[0];
    // Without "=", the key is the whole line with its line break, which then matches no key.
    if (piezas.size() == 1 && linea.con_salto) continue;
    // A line without "=" gets here only when no line break ends it; if it is a known key, its
    // value is empty.
    std::string valor = piezas.size() > 1 ? piezas[1] : std::string();
    if (conocida(clave)) {
      // The last line of a repeated key wins.
      lectura.valores[clave] = valor;
      // Only the line that wins can lose its end.
      lectura.valores_cortados.erase(clave);
      if (piezas.size() > 2) {
        // For "RUTA_GBAK=a=b" the value is "a", and the text from position 9 + 1 + 1 = 11 on,
        // "=b", is reported as discarded.
        lectura.valores_cortados[clave] = "el valor de " + clave + " en la línea " + std::to_string(numero) +
                                          " tiene un segundo =: se toma \"" + valor + "\" y se descarta \"" +
                                          linea.texto.substr(clave.size() + 1 + valor.size()) + "\"";
      }
      continue;
    }
    if (piezas.size() == 1) continue;
    // What the run ignores above, said only when the key it meant ends up missing.
    const std::string recortada = recortar(clave, BLANCOS_ASCII);
    std::string mayusculas = recortada;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // the bytes of accented letters can be.
    for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* querida = conocida(mayusculas);
    if (querida == nullptr) continue;
    const std::string como = "la clave \"" + clave + "\" (línea " + std::to_string(numero) + ")";
    if (recortada != clave) {
      // A blank at the end of the key stands next to the "="; otherwise the blanks are at the
      // start. A key with both gets the first message, and blanks are reported ahead of wrong
      // case.
      const bool junto_al_igual = std::strchr(BLANCOS_ASCII, clave.back()) != nullptr;
      lectura.mal_escritas[querida] =
          como + (junto_al_igual ? " tiene espacios alrededor de =" : " tiene espacios al principio");
    } else {
      // The key has no blanks around it and still was not recognised, so only its case differs.
      lectura.mal_escritas[querida] = como + " no está en mayúsculas";
    }
  }
  return lectura;
}

void leer_archivo_config() {
  const std::map<std::string, std::string> valores = leer_config().valores;
  // Done before the refusals below, so invalid addresses are printed and the recipients cleared
  // even when the file is then refused.
  checar_destinatarios();
  if (config_de_otro_proceso(valores)) {
    imprimir(TEXTO_CONFIG_OTRO_PROCESO);
    throw SalidaPrograma(SALIDA_CONFIG_AJENA);
  }
  if (config_de_otra_version(valores)) {
    imprimir(TEXTO_CONFIG_OTRA_VERSION);
    throw SalidaPrograma(SALIDA_CONFIG_AJENA);
  }
  // Checked last: a file of another process or version ends with its own message and exit status
  // rather than with a missing key.
  requerir(valores, "TIPO_DB");
  RunState& st = estado();
  if (!st.ruta_dir_log_file.empty()) {
    // The log file gets its name only once the configuration is accepted; without a log folder the
    // path is left as it was.
    st.ruta_log_file = st.ruta_dir_log_file + "/optimizar_" + marca_de_tiempo(std::time(nullptr)) + ".log";
  }
}

}  // namespace sanabase
