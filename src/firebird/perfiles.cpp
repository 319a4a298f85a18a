#include "firebird/perfiles.h"

#include <map>
#include <stdexcept>

#include "ejecucion/estado.h"

namespace sanabase {

namespace {

std::map<std::string, PerfilServidor>& servidores() {
  static std::map<std::string, PerfilServidor> tabla;
  return tabla;
}

std::map<std::string, PerfilBD>& bases() {
  static std::map<std::string, PerfilBD> tabla;
  return tabla;
}

}  // namespace

void registrar_perfil_servidor(const PerfilServidor& perfil) {
  servidores()[perfil.nombre] = perfil;
}

void registrar_perfil_bd(const PerfilBD& perfil) {
  bases()[perfil.nombre] = perfil;
}

void registrar_servidor_firebird() {
  registrar_perfil_servidor({"local_zts", "127.0.0.1", estado().db_user, estado().db_pass});
}

void registrar_bd_config() {
  registrar_perfil_bd({"BDConfig", "local_zts", estado().ruta_bd_config, "inet", "NONE"});
}

const PerfilBD& perfil_bd(const std::string& nombre) {
  auto bd = bases().find(nombre);
  if (bd == bases().end()) {
    throw std::runtime_error("No está definido el perfil de base de datos \"" + nombre + "\".");
  }
  return bd->second;
}

const PerfilServidor& perfil_servidor(const std::string& nombre) {
  auto servidor = servidores().find(nombre);
  if (servidor == servidores().end()) {
    throw std::runtime_error("No está definido el perfil de servidor \"" + nombre + "\".");
  }
  return servidor->second;
}

void olvidar_perfiles() {
  servidores().clear();
  bases().clear();
}

}  // namespace sanabase
