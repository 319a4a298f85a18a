/*
 * Turns the command line of a nightly run into paths in the shared RunState, or ends the program
 * early. leer_params either throws SalidaPrograma, after printing help, the version or the usage,
 * or returns with the configuration path and a log folder that may be empty. The printing goes
 * through imprimir. optimizar compares the first argument with its other command options before
 * calling leer_params, and marks the run as started only once it returns, so an exit thrown here
 * publishes no metrics.
 */
#include "programa/linea_de_ordenes.h"

#include <string>

#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "ejecucion/textos_heredados.h"
#include "programa/codigos_salida.h"
#include "util/archivos.h"

namespace sanabase {

namespace {

// Adjacent literals join into one string, so a piece without \n continues on the next source line.
// The last line has no \n because imprimir adds it. The exit statuses, option names and file name
// patterns are written out by hand here, so a change to them elsewhere must be repeated in this
// text.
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

// The line end is joined to the text first, so the whole line goes out in a single fwrite. The
// length is passed explicitly and the text is not a format string, so a percent sign in it is
// printed as it stands.
void imprimir(const std::string& texto, std::FILE* salida) {
  const std::string linea = texto + "\n";
  std::fwrite(linea.data(), 1, linea.size(), salida);
  std::fflush(salida);
}

void leer_params(const std::vector<std::string>& argumentos) {
  RunState& st = estado();
  // Options come first; a configuration file whose name starts with "--" cannot be named, nor one
  // named "-h", the usual short form of --help.
  if (!argumentos.empty() && (argumentos[0].rfind("--", 0) == 0 || argumentos[0] == "-h")) {
    // With -h folded into --help, the tests below need only one spelling.
    const std::string opcion = argumentos[0] == "-h" ? "--help" : argumentos[0];
    if (argumentos.size() == 1 && opcion == "--help") {
      imprimir(TEXTO_AYUDA);
      throw SalidaPrograma(SALIDA_OK);
    }
    if (argumentos.size() == 1 && opcion == "--version") {
      imprimir(std::string("sanabase ") + SANABASE_VERSION);
      throw SalidaPrograma(SALIDA_OK);
    }
    // Help or version followed by more arguments also lands here: "--version x" prints just the
    // usage, since the option itself is known, while "--foo" is named first. Both end with
    // SALIDA_USO.
    if (opcion != "--help" && opcion != "--version") imprimir("Opción desconocida: " + opcion);
    imprimir_uso();
    throw SalidaPrograma(SALIDA_USO);
  }
  // One to four arguments pass. The third and fourth, recipients and alias, are accepted but not
  // read below.
  if (argumentos.empty() || argumentos.size() > 4) {
    imprimir_uso();
    throw SalidaPrograma(SALIDA_USO);
  }
  // RunState is written only from here on, after every exit above. Both log paths are cleared
  // first, so a call with one argument keeps no earlier folder.
  st.ruta_config = argumentos[0];
  st.ruta_log_file.clear();
  st.ruta_dir_log_file.clear();
  if (argumentos.size() >= 2) st.ruta_dir_log_file = argumentos[1];
  // A wrong log folder does not stop the maintenance: the path is emptied and the run goes on. A
  // one-argument call passes through this check too, with an empty path.
  if (!es_carpeta(st.ruta_dir_log_file)) {
    imprimir("La ruta para archivar logs está incorrecta, se continuará sin registrar el log.");
    st.ruta_dir_log_file.clear();
  }
}

}  // namespace sanabase
