#include "empresa/nombres_ocultos.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>

#include "util/texto.h"

namespace sanabase {

namespace {

bool empieza(const std::string& texto, const std::string& inicio) {
  return texto.rfind(inicio, 0) == 0;
}

}  // namespace

std::string identidad_ciclo() {
  static std::atomic<unsigned> cuenta{0};
  return marca_de_tiempo(std::time(nullptr)) + "_" + std::to_string(::getpid()) + "_" +
         std::to_string(++cuenta);
}

std::string ruta_oculta(const std::string& carpeta, const std::string& empresa, const char* postfijo,
                        const std::string& identidad) {
  return carpeta + "/." + empresa + postfijo + "." + identidad + ".fdb";
}

bool es_nombre_oculto(const std::string& nombre, const std::string& empresa, const char* postfijo) {
  const std::string inicio = "." + empresa + postfijo + ".";
  const std::string fin = ".fdb";
  if (nombre.size() <= inicio.size() + fin.size() || !empieza(nombre, inicio) ||
      nombre.compare(nombre.size() - fin.size(), fin.size(), fin) != 0) {
    return false;
  }
  const std::string identidad = nombre.substr(inicio.size(), nombre.size() - inicio.size() - fin.size());
  return std::all_of(identidad.begin(), identidad.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace sanabase
