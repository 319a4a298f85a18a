/*
 * Gives tests a real Firebird server to work against: it builds data folders with a script, opens
 * databases as SYSDBA and reads from them the facts that tests compare. The query helpers go
 * through perfil_para and conectar on a connection of their own, committed and closed before they
 * return. registrar_perfiles_de_la_corrida instead fills the program's run state, while
 * pid_servidor and ServidorSigue let a test stop the server process and have it resumed.
 */
#include "fb_fixture.h"

#include "ejecucion/estado.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace sanabase::test {

namespace {

const char* const PERFIL_SERVIDOR_PRUEBA = "prueba_sysdba";

// Registers both profiles on every call, so no earlier set-up is needed. The path is part of the
// name, which gives each database file a profile of its own.
std::string perfil_para(const std::string& ruta_fdb) {
  const auto cred = credenciales_sysdba();
  registrar_perfil_servidor({PERFIL_SERVIDOR_PRUEBA, "127.0.0.1", cred.user, cred.password});
  const std::string nombre = "prueba:" + ruta_fdb;
  registrar_perfil_bd({nombre, PERFIL_SERVIDOR_PRUEBA, ruta_fdb, "inet", "NONE"});
  return nombre;
}

}  // namespace

CredencialesSysdba credenciales_sysdba() {
  std::ifstream f(kCreds);
  if (!f) throw std::runtime_error("no se pudo leer " + kCreds);
  CredencialesSysdba c;
  std::string linea;
  while (std::getline(f, linea)) {
    if (!linea.empty() && linea.back() == '\r') linea.pop_back();
    if (linea.rfind("ISC_USER=", 0) == 0) c.user = linea.substr(9);
    if (linea.rfind("ISC_PASSWORD=", 0) == 0) {
      c.password = linea.substr(13);
      // The quotes go only as a pair; the size check keeps a single quote character from counting
      // as both ends.
      if (c.password.size() >= 2 && c.password.front() == '"' && c.password.back() == '"') {
        c.password = c.password.substr(1, c.password.size() - 2);
      }
    }
  }
  if (c.user.empty() || c.password.empty()) throw std::runtime_error("credenciales SYSDBA incompletas");
  return c;
}

void correr_make_data_folder(const std::vector<std::string>& argumentos) {
  const std::string script = std::string(SANABASE_TESTS_DIR) + "/../scripts/make-data-folder";
  std::vector<char*> argv{const_cast<char*>(script.c_str())};
  for (const auto& a : argumentos) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork falló");
  if (pid == 0) {
    ::execv(script.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) throw std::runtime_error("waitpid falló");
  // A script killed by a signal fails here as well as one with a nonzero status; 127 also covers a
  // script that could not be executed.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("make-data-folder falló con estado " + std::to_string(status));
  }
}

static std::string unir(const std::vector<std::string>& nombres) {
  std::string s;
  for (std::size_t i = 0; i < nombres.size(); ++i) s += (i ? "," : "") + nombres[i];
  return s;
}

CarpetaDatos::CarpetaDatos(const std::vector<std::string>& empresas, const std::vector<std::string>& archivos,
                           int filas) {
  correr_make_data_folder({carpeta_.ruta(), "--empresas", unir(empresas), "--archivos", unir(archivos),
                           "--filas", std::to_string(filas)});
}

Conexion conectar_prueba(const std::string& ruta_fdb) {
  return conectar(perfil_para(ruta_fdb));
}

void ejecutar_sql(const std::string& ruta_fdb, const std::string& sql,
                  const std::vector<std::string>& parametros) {
  Conexion c = conectar_prueba(ruta_fdb);
  c.cursor().ejecutar(sql, parametros);
  c.commit_y_cerrar();
}

int64_t contar_filas(const std::string& ruta_fdb) {
  Conexion c = conectar_prueba(ruta_fdb);
  auto cursor = c.cursor();
  cursor.ejecutar("SELECT COUNT(*) FROM DATOS");
  auto fila = cursor.primera();
  c.commit_y_cerrar();
  return std::stoll(fila.value().at(0).value());
}

// Sums do not depend on row order, which a restore may change, and the modulus keeps the sum of
// hashes small. An empty table gives "0/-/-", since SUM over no rows is null.
std::string huella_datos(const std::string& ruta_fdb) {
  Conexion c = conectar_prueba(ruta_fdb);
  auto cursor = c.cursor();
  cursor.ejecutar("SELECT COUNT(*), SUM(ID), SUM(MOD(HASH(TEXTO), 1000000007)) FROM DATOS");
  auto fila = cursor.primera().value();
  c.commit_y_cerrar();
  return fila.at(0).value_or("-") + "/" + fila.at(1).value_or("-") + "/" + fila.at(2).value_or("-");
}

ConexionAbierta::ConexionAbierta(const std::string& ruta_fdb) : conexion_(conectar_prueba(ruta_fdb)) {}

void registrar_perfiles_de_la_corrida(const std::string& ruta_config) {
  reiniciar_estado();
  const auto cred = credenciales_sysdba();
  // The two registrations below take no arguments, so the credentials and the path go into the
  // state before them.
  estado().db_user = cred.user;
  estado().db_pass = cred.password;
  estado().ruta_bd_config = ruta_config;
  registrar_servidor_firebird();
  registrar_bd_config();
}

pid_t pid_servidor() {
  // This namespace's server only: from the host, /proc also shows the servers of private
  // namespaces (scripts/servidor-privado), which this test must not stop.
  FILE* p = ::popen("pgrep -x --ns $$ --nslist pid,net firebird | head -n 1", "r");
  // Starts zeroed so that a failed popen and an empty pgrep result end in the same exception.
  char buf[32] = {0};
  if (p != nullptr) {
    if (std::fgets(buf, sizeof buf, p) == nullptr) buf[0] = '\0';
    ::pclose(p);
  }
  if (buf[0] == '\0') throw std::runtime_error("no se encontró el proceso del servidor");
  return static_cast<pid_t>(std::stoi(buf));
}

// Runs also when a failed assertion leaves the test early, so a stopped server does not stay
// frozen.
ServidorSigue::~ServidorSigue() {
  ::kill(pid, SIGCONT);
}

}  // namespace sanabase::test
