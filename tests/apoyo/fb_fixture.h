// Helpers for tests against the local Firebird server: data folders, SYSDBA credentials, and
// direct access to a database file through the program's own connection layer.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "firebird/conexion.h"
#include "firebird/perfiles.h"
#include "test_util.h"

namespace sanabase::test {

// The server's own credentials file, as a configuration file names it.
inline const std::string kCreds = "/etc/firebird/3.0/SYSDBA.password";

struct CredencialesSysdba {
  std::string user, password;
};
// User and password from the server's own credentials file.
CredencialesSysdba credenciales_sysdba();

// A temporary data folder built by scripts/make-data-folder: System/Config.fdb with the companies
// in EMPRESAS, and one database with `filas` rows in DATOS per name of `archivos`.
class CarpetaDatos {
 public:
  CarpetaDatos(const std::vector<std::string>& empresas, const std::vector<std::string>& archivos,
               int filas = 1000);
  explicit CarpetaDatos(const std::vector<std::string>& empresas, int filas = 1000)
      : CarpetaDatos(empresas, empresas, filas) {}
  const std::string& ruta() const { return carpeta_.ruta(); }
  std::string ruta_config() const { return ruta() + "/System/Config.fdb"; }
  std::string ruta_bd(const std::string& nombre) const { return ruta() + "/" + nombre + ".fdb"; }

 private:
  CarpetaTemporal carpeta_;
};

// Runs scripts/make-data-folder with the given arguments; fails the calling test on error.
void correr_make_data_folder(const std::vector<std::string>& argumentos);

// A fresh run state with the SYSDBA credentials and the run's own profiles (local_zts and BDConfig
// for `ruta_config`), as the run driver defines them at start-up.
void registrar_perfiles_de_la_corrida(const std::string& ruta_config);

// A connection to a database file as SYSDBA (profiles of the tests' own, not the run's).
Conexion conectar_prueba(const std::string& ruta_fdb);

// The local Firebird server's process (the first `firebird`); a failure when there is none.
pid_t pid_servidor();

// Lets the server go on (SIGCONT) when it goes out of scope, whatever stopped it.
struct ServidorSigue {
  pid_t pid;
  ~ServidorSigue();
};

// Runs one statement and commits.
void ejecutar_sql(const std::string& ruta_fdb, const std::string& sql,
                  const std::vector<std::string>& parametros = {});

int64_t contar_filas(const std::string& ruta_fdb);

// A fingerprint of table DATOS (row count, sum of ID, sum of hashes of TEXTO) that shows that
// the data survived a backup and restore.
std::string huella_datos(const std::string& ruta_fdb);

// An attachment held open by the test for as long as the object lives.
class ConexionAbierta {
 public:
  explicit ConexionAbierta(const std::string& ruta_fdb);
  void cerrar() { conexion_.commit_y_cerrar(); }

 private:
  Conexion conexion_;
};

}  // namespace sanabase::test
