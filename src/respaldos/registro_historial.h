// A record of the maintenance history (historial.h) and its JSON line, apart from the file that holds
// them, so that the run's copy of the history (historial_de_la_corrida.h) keeps and parses records
// without the file's functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sanabase {

// What a cycle made of its backup, as far as it got.
struct RespaldoVerificado {
  std::string respaldo;      // the new backup's path; empty when no backup was written
  std::string sha256;        // its SHA-256; empty when it could not be read
  std::string copia;         // the verified copy's path; empty when none was made
  std::int64_t escrito = 0;  // when it was written (its modification time, seconds since 1970)
};

struct RegistroHistorial {
  std::string empresa;
  bool config = false;      // the ERP's configuration database
  std::int64_t inicio = 0;  // seconds since 1970
  std::int64_t fin = 0;
  // "correcto", "con errores", "interrumpido", or RESULTADO_NO_INICIADO: left out by the deadline
  std::string resultado;
  std::vector<std::pair<std::string, double>> pasos;  // step, seconds
  // The cycle's whole wall time in seconds, to the millisecond: the steps and the work between them.
  // Absent in a left-out company's record and in older records.
  std::optional<double> duracion;
  std::optional<std::uintmax_t> tamano_antes, tamano_despues, tamano_respaldo;
  RespaldoVerificado respaldo;
  std::optional<double> estimado;      // the expected length of the cycle, in seconds
  std::optional<std::int64_t> limite;  // the deadline that left it out (seconds since 1970)
};

std::string linea_historial(const RegistroHistorial& r);
// nullopt for a line that is not a record (damaged, cut short, another version's).
std::optional<RegistroHistorial> analizar_linea_historial(const std::string& linea);

}  // namespace sanabase
