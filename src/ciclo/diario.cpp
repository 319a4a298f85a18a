#include "ciclo/diario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "util/archivos.h"
#include "util/descriptor.h"
#include "util/error_sistema.h"
#include "util/permisos.h"
#include "util/texto.h"

namespace sanabase {

namespace {

// A journal is two slots of a few hundred bytes each; anything much larger is not one of ours.
constexpr off_t TAMANO_MAXIMO = 64 * 1024;

[[noreturn]] void no_confiable(const std::string& ruta, const std::string& causa) {
  throw DiarioRechazado("La bitácora de mantenimiento " + ruta + " " + causa + ".");
}

}  // namespace

std::string texto_diario(const Diario& b) {
  std::string texto = "# sanabase: mantenimiento en curso de la empresa " + b.empresa +
                      ".\n# Si el proceso se interrumpe, la siguiente ejecución lo recupera. No borre ni "
                      "edite este archivo.\n";
  texto += "empresa=" + b.empresa + "\n";
  texto += "base_de_datos=" + b.base_de_datos + "\n";
  texto += "archivo_original=" + b.archivo_original + "\n";
  if (!b.archivo_restaurado.empty()) texto += "archivo_restaurado=" + b.archivo_restaurado + "\n";
  if (!b.archivo_archivado.empty()) texto += "archivo_archivado=" + b.archivo_archivado + "\n";
  texto += std::string("etapa=") + datos_etapa(b.etapa).nombre + "\n";
  if (!b.restauracion.empty()) texto += "restauracion=" + b.restauracion + "\n";
  if (!b.ejecucion.empty()) texto += "ejecucion=" + b.ejecucion + "\n";
  // Room for three paths of up to 4096 bytes and the rest.
  if (texto.size() > CAPACIDAD_RANURA) {
    throw std::runtime_error("Las rutas de la empresa " + b.empresa +
                             " son demasiado largas para su bitácora de mantenimiento.");
  }
  return texto;
}

DiarioAbierto::DiarioAbierto(const std::string& ruta, const Diario& diario)
    : archivo_(ruta, texto_diario(diario)) {
  // --status reads it, as a monitoring account when the backup folder lets its group read.
  dar_permisos_de_estado(archivo_.descriptor(), carpeta_de(ruta), ruta);
}

void DiarioAbierto::escribir(const Diario& diario) {
  archivo_.escribir(texto_diario(diario));
}

Diario analizar_diario(const std::string& texto, const std::string& ruta) {
  Diario b;
  bool con_etapa = false;
  for (const std::string& linea : partir(texto, '\n')) {
    auto igual = linea.find('=');
    if (linea.empty() || linea[0] == '#' || igual == std::string::npos) continue;
    std::string clave = linea.substr(0, igual), valor = linea.substr(igual + 1);
    if (clave == "empresa") b.empresa = valor;
    if (clave == "base_de_datos") b.base_de_datos = valor;
    if (clave == "archivo_original") b.archivo_original = valor;
    if (clave == "archivo_restaurado") b.archivo_restaurado = valor;
    if (clave == "archivo_archivado") b.archivo_archivado = valor;
    if (clave == "restauracion") b.restauracion = valor;
    if (clave == "ejecucion") b.ejecucion = valor;
    if (clave == "etapa") {
      con_etapa = false;
      for (const DatosEtapa& d : ETAPAS) {
        if (valor != d.nombre) continue;
        b.etapa = d.etapa;
        con_etapa = true;
      }
    }
  }
  if (!con_etapa || b.base_de_datos.empty() || b.archivo_original.empty()) no_confiable(ruta, "está dañada");
  return b;
}

Diario analizar_archivo_diario(const std::string& contenido, const std::string& ruta) {
  const LecturaRanuras l = leer_ranuras(contenido);
  switch (l.forma) {
    case LecturaRanuras::Forma::sin_ranuras:
      // An earlier version's journal: one record, padded with empty lines.
      return analizar_diario(contenido, ruta);
    case LecturaRanuras::Forma::vigente:
      return analizar_diario(l.registro, ruta);
    case LecturaRanuras::Forma::danada:
      break;
  }
  no_confiable(ruta, "está dañada");
}

std::optional<Diario> leer_diario(const std::string& ruta) {
  // Never through a link, and a planted pipe must not block the open.
  Fd fd(::open(ruta.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) no_confiable(ruta, "es un enlace simbólico");
    no_confiable(ruta, std::string("no se puede leer (") + texto_error_sistema(errno) + ")");
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    no_confiable(ruta, std::string("no se puede leer (") + texto_error_sistema(errno) + ")");
  }
  if (!S_ISREG(info.st_mode)) no_confiable(ruta, "no es un archivo regular");
  // Only this program writes journals: one that another account wrote or may edit could make it
  // move any file. Root's is trusted too: a monitoring account's --status reads the run's.
  if ((info.st_uid != ::geteuid() && info.st_uid != 0) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    no_confiable(ruta, "pertenece a otra cuenta o otras cuentas pueden modificarla");
  }
  if (info.st_size > TAMANO_MAXIMO) no_confiable(ruta, "está dañada");
  std::string texto;
  try {
    texto = leer_descriptor_completo(fd.get(), "la bitácora de mantenimiento " + ruta);
  } catch (const std::exception&) {
    no_confiable(ruta, "no se puede leer");
  }
  return analizar_archivo_diario(texto, ruta);
}

void borrar_diario(const std::string& ruta) {
  borrar_archivo(ruta);
}

}  // namespace sanabase
