// Reads of the maintenance history in a file of about 2 MB: each one parsed from the file, as
// outside a run, against the run's memory (HistorialDeLaCorrida), where only the first read parses.
// Usage: historial_bench [reads] | historial_bench --escribir <folder> (writes that history there,
// for bench/run)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "respaldos/historial.h"
#include "respaldos/historial_de_la_corrida.h"
#include "util/archivos.h"

using namespace sanabase;

namespace {

double milisegundos_por_lectura(const std::string& carpeta, int lecturas, std::size_t& registros) {
  const auto antes = std::chrono::steady_clock::now();
  for (int i = 0; i < lecturas; ++i) registros = leer_historial(carpeta).size();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - antes).count() /
         lecturas;
}

// About 2 MB of records of one company, as a year of nights leaves the history; its size in bytes.
std::size_t escribir_historial(const std::string& carpeta) {
  RegistroHistorial r;
  r.empresa = "EMPRESA";
  r.resultado = "correcto";
  r.pasos = {{"validacion", 1.5}, {"respaldo", 12.25}, {"restauracion", 30.5}, {"validacion_final", 2}};
  r.duracion = 47.125;
  r.tamano_antes = r.tamano_despues = r.tamano_respaldo = 512u * 1024 * 1024;
  r.respaldo = {carpeta + "/EMPRESA_MANTENIMIENTO.fbk", std::string(64, 'a'), "/copias/EMPRESA.fbk",
                1750000000};
  std::string texto;
  for (std::int64_t n = 0; texto.size() < 2 * 1024 * 1024; ++n) {
    r.inicio = 1750000000 + n * 60;
    r.fin = r.inicio + 47;
    texto += linea_historial(r);
  }
  escribir_archivo_durable(carpeta + "/" + NOMBRE_HISTORIAL, texto).close_checked("el historial de prueba");
  return texto.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--escribir") {
    escribir_historial(argv[2]);
    return 0;
  }
  const int lecturas = argc > 1 ? std::atoi(argv[1]) : 50;
  char plantilla[] = "/tmp/historial_bench.XXXXXX";
  if (::mkdtemp(plantilla) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string carpeta = plantilla;
  const std::size_t bytes = escribir_historial(carpeta);
  std::size_t registros = 0;
  const double del_archivo = milisegundos_por_lectura(carpeta, lecturas, registros);
  double en_la_corrida = 0;
  {
    const HistorialDeLaCorrida corrida;
    en_la_corrida = milisegundos_por_lectura(carpeta, lecturas, registros);
  }
  std::printf("%zu registros, %zu bytes, %d lecturas\n", registros, bytes, lecturas);
  std::printf(
      "del archivo: %.3f ms por lectura\nen la corrida: %.3f ms por lectura (la primera lee el archivo)\n",
      del_archivo, en_la_corrida);
  borrar_archivo(carpeta + "/" + NOMBRE_HISTORIAL);
  ::rmdir(carpeta.c_str());
}
