// The company filter over a long list of names against the local server: time for the whole list
// and per name, without and with an index on the short name.
// Usage: filtro_bench [names (10000)] [companies in EMPRESAS (100)]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "ejecucion/estado.h"
#include "fb_fixture.h"
#include "firebird/consultas.h"
#include "firebird/perfiles.h"

using namespace sanabase;

namespace {

// Runs the filter once with standard output (the log of dropped names) sent to /dev/null.
bool medir(const std::vector<std::string>& lista, int empresas, const char* caso) {
  const int salida = ::dup(STDOUT_FILENO);
  const int nulo = ::open("/dev/null", O_WRONLY);
  if (salida < 0 || nulo < 0 || ::dup2(nulo, STDOUT_FILENO) < 0) throw std::runtime_error("dup falló");
  const auto inicio = std::chrono::steady_clock::now();
  const auto resultado = limpiar_lista_empresas(lista);
  const auto fin = std::chrono::steady_clock::now();
  ::dup2(salida, STDOUT_FILENO);
  ::close(salida);
  ::close(nulo);

  const double ms = std::chrono::duration<double, std::milli>(fin - inicio).count();
  std::printf("filtro, %s: %zu nombres, %d empresas, %zu conservadas: %.1f ms (%.1f us por nombre)\n", caso,
              lista.size(), empresas, resultado.size(), ms, ms * 1000.0 / lista.size());
  return resultado.size() == (lista.size() + 1) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int nombres = argc > 1 ? std::stoi(argv[1]) : 10000;
  const int empresas = argc > 2 ? std::stoi(argv[2]) : 100;

  std::vector<std::string> conocidas;
  for (int i = 0; i < empresas; ++i) conocidas.push_back("EMP" + std::to_string(i));
  test::CarpetaDatos datos(conocidas, {}, 0);

  // Half of the names are known, half are not (and get logged).
  std::vector<std::string> lista;
  for (int i = 0; i < nombres; ++i) {
    lista.push_back(i % 2 == 0 ? conocidas[(i / 2) % empresas] : "DESCONOCIDA" + std::to_string(i));
  }

  const auto cred = test::credenciales_sysdba();
  estado().db_user = cred.user;
  estado().db_pass = cred.password;
  estado().ruta_bd_config = datos.ruta_config();
  registrar_servidor_firebird();
  registrar_bd_config();

  bool bien = medir(lista, empresas, "sin índice");
  test::ejecutar_sql(datos.ruta_config(), "CREATE INDEX EMPRESAS_NOMBRE_CORTO ON EMPRESAS (NOMBRE_CORTO)");
  bien = medir(lista, empresas, "con índice") && bien;
  return bien ? 0 : 1;
}
