#include "util/error_sistema.h"

#include <cerrno>
#include <cstring>

namespace sanabase {

// Works from its argument and not from errno, so a caller that must clean up first has to save
// errno beforehand.
std::string texto_error_sistema(int numero) {
  switch (numero) {
    case ENOENT:
      return "no existe el archivo o la carpeta";
    case EACCES:
    // Both share one text, so a message does not tell them apart.
    case EPERM:
      return "permiso denegado";
    case ENOSPC:
      return "no queda espacio en el dispositivo";
    case EDQUOT:
      return "se agotó la cuota de disco";
    case EEXIST:
      return "el archivo ya existe";
    case ENOTDIR:
      return "no es una carpeta";
    case EISDIR:
      return "es una carpeta";
    case EROFS:
      return "el sistema de archivos es de solo lectura";
    case EIO:
      return "error de entrada/salida";
    case EMLINK:
      return "demasiados enlaces";
    case ELOOP:
      return "demasiados niveles de enlaces simbólicos";
    case ENAMETOOLONG:
      return "el nombre del archivo es demasiado largo";
    case EMFILE:
    case ENFILE:
      return "demasiados archivos abiertos";
    case ENOMEM:
      return "no hay memoria suficiente";
    case EBUSY:
      return "el recurso está ocupado";
    case EXDEV:
      return "el origen y el destino están en sistemas de archivos distintos";
    case ENOTEMPTY:
      return "la carpeta no está vacía";
    // On Linux EPIPE, which has no case above, ends in "(error 32)"; the listed values carry no
    // number.
    default:
      // strerror's buffer may be shared; its text is copied at once.
      return std::string(std::strerror(numero)) + " (error " + std::to_string(numero) + ")";
  }
}

std::string texto_no_fue_posible(const std::string& que, const std::string& error) {
  return "No fue posible " + que + ": " + error;
}

std::string texto_no_fue_posible(const std::string& que, int numero) {
  return texto_no_fue_posible(que, texto_error_sistema(numero));
}

}  // namespace sanabase
