#include "programa/config.h"

#include <cctype>
#include <cstdio>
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
#include "programa/optimizar.h"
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

const std::string& requerir(const std::map<std::string, std::string>& valores, const char* clave) {
  auto it = valores.find(clave);
  if (it == valores.end()) {
    throw std::runtime_error(mensaje_falta_clave(clave));
  }
  return it->second;
}

const char* const TEXTO_AYUDA =
    "uso: sanabase [<opción>] <archivo de configuracion> [<ruta para archivo log>] "
    "[<destinatarios de correo>] [<alias>]\n"
    "     sanabase --restore [--log <ruta para archivo log>] [--yes] <archivo de configuracion> <empresa> "
    "[<respaldo>]\n"
    "     sanabase -h | --help | --version\n"
    "\n"
    "Mantenimiento de las bases de datos Firebird 3 de Zentrasis: para cada empresa seleccionada pone la\n"
    "base de datos fuera de línea, la diagnostica con gfix, la respalda con gbak, la restaura en su lugar,\n"
    "diagnostica la nueva y la pone en línea. El log va a la salida estándar, al archivo de log y por\n"
    "correo a los destinatarios.\n"
    "\n"
    "Argumentos:\n"
    "  <archivo de configuracion>  archivo de líneas CLAVE=valor con las empresas, la carpeta de datos,\n"
    "                              la ruta de gbak, el archivo de credenciales y los destinatarios.\n"
    "  <ruta para archivo log>     carpeta existente donde se escribe optimizar_AAAAMMDD_HHMMSS.log;\n"
    "                              sin ella el log va solo a la salida estándar.\n"
    "  <destinatarios de correo>, <alias>\n"
    "                              se aceptan por compatibilidad y no se usan.\n"
    "\n"
    "Opciones (antes del archivo de configuración):\n"
    "  --check     revisa la configuración sin poner fuera de línea ninguna base de datos ni cambiar\n"
    "              nada; una línea por revisión, \"ok\" o el motivo; estado 0 si todo está bien, 3 si no.\n"
    "  --status [--json] [--empresa <nombre>] [-w <horas>] [-c <horas>]\n"
    "              revisión para monitoreo: una línea SANABASE OK/WARNING/CRITICAL con datos de\n"
    "              rendimiento y una línea por empresa (o un documento JSON); solo lee. --empresa revisa\n"
    "              solo esa empresa; -w y -c, las horas sin mantenimiento correcto que dan WARNING y\n"
    "              CRITICAL (STATUS_WARNING_HOURS y STATUS_MAX_HOURS). Estado 0 OK, 1 WARNING, 2 CRITICAL\n"
    "              (fuera de servicio, respaldo dañado), 3 UNKNOWN (no se pudo leer el estado).\n"
    "  --restore   restaura la empresa desde su respaldo guardado más reciente o desde <respaldo> (ruta\n"
    "              o nombre de un respaldo guardado en Respaldos/ o en BACKUP_COPY_DIR), comprobado\n"
    "              contra el SHA-256 del historial; la base de datos en servicio se guarda como\n"
    "              {empresa}_ANTES_DE_RESTAURAR_AAAAMMDD_HHMMSS.fdb. En una terminal pide confirmación;\n"
    "              sin terminal no restaura sin --yes, que no pregunta. --log <carpeta> escribe\n"
    "              restaurar_AAAAMMDD_HHMMSS.log ahí. Estado 0 si la empresa quedó con la base de datos\n"
    "              restaurada en servicio, 3 si no se restauró.\n"
    "  --verify    lee cada respaldo guardado y cada copia y compara su SHA-256 con el registrado en el\n"
    "              historial; un resumen y una línea por archivo; solo lee. Estado 0 si todos coinciden,\n"
    "              2 si alguno no coincide o no se puede leer, 1 si a alguno le falta el registro o falta\n"
    "              una copia registrada, 3 si no se puede leer la configuración.\n"
    "  -h, --help  muestra esta ayuda y termina.\n"
    "  --version   muestra la versión y termina.\n"
    "\n"
    "Ajustes (correo, métricas, respaldos): archivo indicado por SANABASE_SETTINGS (predeterminado "
    "/etc/sanabase/sanabase.conf).\n"
    "\n"
    "Estado de salida: 0 la corrida llegó a su fin; 1 el archivo de configuración es de otro proceso o\n"
    "versión; 2 línea de comandos incorrecta; 3 la corrida terminó antes por un error (ver el log).\n"
    "\n"
    "Más información: man 8 sanabase";

void imprimir_uso() {
  imprimir(TEXTO_USO);
}

}  // namespace

void imprimir(const std::string& texto, std::FILE* salida) {
  const std::string linea = texto + "\n";
  std::fwrite(linea.data(), 1, linea.size(), salida);
  std::fflush(salida);
}

// "[^@]+@[^@]+\.[^@]+" matched at the start of the entry, not required to reach its end.
bool direccion_valida(const std::string& entrada) {
  auto arroba = entrada.find('@');
  if (arroba == std::string::npos || arroba == 0) return false;
  auto fin = entrada.find('@', arroba + 1);
  std::string dominio =
      entrada.substr(arroba + 1, fin == std::string::npos ? std::string::npos : fin - arroba - 1);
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
    st.empresas_seleccionadas = "Config";
  } else if (tipo) {
    st.empresas_seleccionadas = valor("EMPRESAS_SELECCIONADAS");
  }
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

std::vector<EmpresaSeleccionada> seleccion_de(const std::string& seleccion) {
  std::vector<EmpresaSeleccionada> nombres;
  for (const std::string& seleccionada : partir(seleccion, ',')) {
    std::string empresa = recortar(seleccionada, BLANCOS_ASCII);
    if (empresa.empty()) continue;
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
    std::string valor = piezas.size() > 1 ? piezas[1] : std::string();
    if (conocida(clave)) {
      lectura.valores[clave] = valor;
      // Only the line that wins can lose its end.
      lectura.valores_cortados.erase(clave);
      if (piezas.size() > 2) {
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
    for (char& c : mayusculas) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* querida = conocida(mayusculas);
    if (querida == nullptr) continue;
    const std::string como = "la clave \"" + clave + "\" (línea " + std::to_string(numero) + ")";
    if (recortada != clave) {
      const bool junto_al_igual = std::strchr(BLANCOS_ASCII, clave.back()) != nullptr;
      lectura.mal_escritas[querida] =
          como + (junto_al_igual ? " tiene espacios alrededor de =" : " tiene espacios al principio");
    } else {
      lectura.mal_escritas[querida] = como + " no está en mayúsculas";
    }
  }
  return lectura;
}

void leer_params(const std::vector<std::string>& argumentos) {
  RunState& st = estado();
  // Options come first; a configuration file whose name starts with "--" cannot be named, nor one
  // named "-h", the usual short form of --help.
  if (!argumentos.empty() && (argumentos[0].rfind("--", 0) == 0 || argumentos[0] == "-h")) {
    const std::string opcion = argumentos[0] == "-h" ? "--help" : argumentos[0];
    if (argumentos.size() == 1 && opcion == "--help") {
      imprimir(TEXTO_AYUDA);
      throw SalidaPrograma(SALIDA_OK);
    }
    if (argumentos.size() == 1 && opcion == "--version") {
      imprimir(std::string("sanabase ") + SANABASE_VERSION);
      throw SalidaPrograma(SALIDA_OK);
    }
    if (opcion != "--help" && opcion != "--version") imprimir("Opción desconocida: " + opcion);
    imprimir_uso();
    throw SalidaPrograma(SALIDA_USO);
  }
  if (argumentos.empty() || argumentos.size() > 4) {
    imprimir_uso();
    throw SalidaPrograma(SALIDA_USO);
  }
  st.ruta_config = argumentos[0];
  st.ruta_log_file.clear();
  st.ruta_dir_log_file.clear();
  if (argumentos.size() >= 2) st.ruta_dir_log_file = argumentos[1];
  if (!es_carpeta(st.ruta_dir_log_file)) {
    imprimir("La ruta para archivar logs está incorrecta, se continuará sin registrar el log.");
    st.ruta_dir_log_file.clear();
  }
}

void leer_archivo_config() {
  const std::map<std::string, std::string> valores = leer_config().valores;
  checar_destinatarios();
  if (config_de_otro_proceso(valores)) {
    imprimir(TEXTO_CONFIG_OTRO_PROCESO);
    throw SalidaPrograma(SALIDA_CONFIG_AJENA);
  }
  if (config_de_otra_version(valores)) {
    imprimir(TEXTO_CONFIG_OTRA_VERSION);
    throw SalidaPrograma(SALIDA_CONFIG_AJENA);
  }
  requerir(valores, "TIPO_DB");
  RunState& st = estado();
  if (!st.ruta_dir_log_file.empty()) {
    st.ruta_log_file = st.ruta_dir_log_file + "/optimizar_" + marca_de_tiempo(std::time(nullptr)) + ".log";
  }
}

}  // namespace sanabase
