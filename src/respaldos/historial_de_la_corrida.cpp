#include "respaldos/historial_de_la_corrida.h"

#include <map>
#include <mutex>
#include <utility>

#include "util/texto.h"

namespace sanabase {

namespace {

struct Recuerdo {
  // Cycles side by side read and append on their own threads. One lock covers a folder's first
  // read and each append, file and memory together: a read in between could take in a record
  // that the append then adds a second time.
  std::mutex cerrojo;
  int vivos = 0;  // run histories alive
  std::map<std::string, std::vector<RegistroHistorial>> por_carpeta;
};

Recuerdo& recuerdo() {
  static Recuerdo r;
  return r;
}

}  // namespace

HistorialDeLaCorrida::HistorialDeLaCorrida() {
  const std::lock_guard<std::mutex> cerrado(recuerdo().cerrojo);
  ++recuerdo().vivos;
}

HistorialDeLaCorrida::~HistorialDeLaCorrida() {
  const std::lock_guard<std::mutex> cerrado(recuerdo().cerrojo);
  if (--recuerdo().vivos == 0) recuerdo().por_carpeta.clear();
}

std::vector<RegistroHistorial> historial_recordado(
    const std::string& carpeta, const std::function<std::vector<RegistroHistorial>()>& leer) {
  Recuerdo& m = recuerdo();
  std::unique_lock<std::mutex> cerrado(m.cerrojo);
  if (m.vivos == 0) {
    cerrado.unlock();
    return leer();
  }
  auto it = m.por_carpeta.find(carpeta);
  // A file that cannot be read is not kept: the next read tries it again, as without a run.
  if (it == m.por_carpeta.end()) it = m.por_carpeta.emplace(carpeta, leer()).first;
  return it->second;
}

void anotar_recordando(const std::string& carpeta,
                       const std::function<std::optional<std::string>()>& anotar) {
  Recuerdo& m = recuerdo();
  std::unique_lock<std::mutex> cerrado(m.cerrojo);
  if (m.vivos == 0) {
    cerrado.unlock();
    anotar();
    return;
  }
  std::optional<std::string> anotado;
  try {
    anotado = anotar();
  } catch (...) {
    // Whatever the file holds now, it is read again.
    m.por_carpeta.erase(carpeta);
    throw;
  }
  const auto it = m.por_carpeta.find(carpeta);
  if (it == m.por_carpeta.end()) return;
  if (!anotado) {
    m.por_carpeta.erase(it);
    return;
  }
  // The appended lines as a read of the file parses them: a line break that closed a cut-short
  // line before the record adds no line, and a line that is no record adds no record.
  for (const std::string& linea : partir(*anotado, '\n')) {
    if (std::optional<RegistroHistorial> r = analizar_linea_historial(linea))
      it->second.push_back(std::move(*r));
  }
}

}  // namespace sanabase
