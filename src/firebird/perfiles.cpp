/*
 * Keeps the connection profiles in tables keyed by name, where registering a name again replaces
 * its values. Server profiles are shared by the process, while database profiles go to the
 * thread's own table when the thread has its own run state. Lookups follow the same split and
 * return references into the tables.
 */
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

// A cycle that runs beside others names its databases in a table of its own thread, over the run's:
// two cycles must never attach through each other's profile.
std::map<std::string, PerfilBD>& bases_del_hilo() {
  thread_local std::map<std::string, PerfilBD> tabla;
  return tabla;
}

}  // namespace

void registrar_perfil_servidor(const PerfilServidor& perfil) {
  servidores()[perfil.nombre] = perfil;
}

void registrar_perfil_bd(const PerfilBD& perfil) {
  (estado_propio_del_hilo() ? bases_del_hilo() : bases())[perfil.nombre] = perfil;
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
  // The thread's table wins; a name it lacks, such as a BDConfig registered by the main run, falls
  // back to the shared one.
  if (estado_propio_del_hilo()) {
    auto propio = bases_del_hilo().find(nombre);
    if (propio != bases_del_hilo().end()) return propio->second;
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

// References returned by the lookups dangle after this. Of the per-thread tables, only the calling
// thread's is emptied.
void olvidar_perfiles() {
  servidores().clear();
  bases().clear();
  bases_del_hilo().clear();
}

}  // namespace sanabase
