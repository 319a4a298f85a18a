#include "firebird/perfiles.h"

#include <map>
#include <stdexcept>

#include "ejecucion/contexto_ciclo.h"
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

// A cycle names its databases in a table of its own, over the run's: two cycles side by side must
// never attach through each other's profile.
const PiezaDeCiclo<std::map<std::string, PerfilBD>> g_bases_del_ciclo;

}  // namespace

void registrar_perfil_servidor(const PerfilServidor& perfil) {
  servidores()[perfil.nombre] = perfil;
}

void registrar_perfil_bd(const PerfilBD& perfil) {
  std::map<std::string, PerfilBD>* propias = g_bases_del_ciclo.actual();
  (propias != nullptr ? *propias : bases())[perfil.nombre] = perfil;
}

void registrar_servidor_firebird() {
  // Copies the login as it is now: credentials loaded later do not reach the profile until it is
  // registered again.
  registrar_perfil_servidor({"local_zts", "127.0.0.1", estado().db_user, estado().db_pass});
}

void registrar_bd_config() {
  registrar_perfil_bd({"BDConfig", "local_zts", estado().ruta_bd_config, "inet", "NONE"});
}

const PerfilBD& perfil_bd(const std::string& nombre) {
  if (const std::map<std::string, PerfilBD>* propias = g_bases_del_ciclo.actual()) {
    auto propio = propias->find(nombre);
    if (propio != propias->end()) return propio->second;
  }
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
