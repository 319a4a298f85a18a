// The tool commands of N maintenance cycles, run through the program's own child-process runner
// with nothing else around them: the base against which bench/run measures what a cycle adds
// beyond its tools (log, journal, renames, queries).
// Usage: herramientas_bench <gbak> <data folder> <companies separated by ","> <user> ; password on stdin
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/archivos.h"
#include "util/proceso.h"
#include "util/texto.h"

using namespace sanabase;

namespace {

void correr(const std::vector<std::string>& argv, const std::string& clave) {
  if (correr_proceso(argv, clave + "\n", std::nullopt).status != 0) {
    throw std::runtime_error("falló " + argv[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "uso: herramientas_bench <gbak> <carpeta de datos> <empresas> <usuario>\n");
    return 2;
  }
  const std::string gbak = argv[1], d = argv[2], usuario = argv[4];
  const std::string gfix = gbak.substr(0, gbak.rfind("gbak")) + "gfix";
  std::string clave;
  std::getline(std::cin, clave);
  const std::vector<std::string> cred = {"-user", usuario, "-fetch_password", "stdin"};
  auto con = [&](std::string herramienta, std::vector<std::string> resto) {
    std::vector<std::string> v = {std::move(herramienta)};
    v.insert(v.end(), cred.begin(), cred.end());
    v.insert(v.end(), resto.begin(), resto.end());
    return v;
  };
  for (const std::string& e : partir(argv[3], ',')) {
    const std::string bd = d + "/" + e + ".fdb", ant = d + "/" + e + "_ANT_TEMP_ZTS.fdb";
    const std::string oculta = d + "/" + e + "_RESTAURADA_TEMP_ZTS.fdb";
    const std::string fbk = d + "/Respaldos/" + e + "_MANTENIMIENTO.fbk";
    correr(con(gfix, {"-shut", "single", "-attach", "0", bd}), clave);
    correr(con(gfix, {"-v", "-fu", bd}), clave);
    renombrar_archivo(bd, ant);
    correr(con(gbak, {"-b", "-t", "-se", "127.0.0.1:service_mgr", ant, fbk + ".tmp"}), clave);
    renombrar_archivo(fbk + ".tmp", fbk);
    correr(con(gbak, {"-c", "-se", "127.0.0.1:service_mgr", "-p", "8192", fbk, oculta}), clave);
    correr(con(gfix, {"-v", "-fu", oculta}), clave);
    renombrar_archivo(oculta, bd);
    correr(con(gfix, {"-online", "127.0.0.1:" + ant}), clave);
  }
  return 0;
}
