// The maintenance history: one JSON line per company cycle, appended to a small file in the
// backup folder, for `--status` and for the administrator. Bounded in size: past the limit the
// newest records are kept and the rest dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "empresa/rutas_empresa.h"
#include "respaldos/registro_historial.h"

namespace sanabase {

// Past this size the file is rewritten with the newest records that fill half of it.
inline constexpr std::size_t LIMITE_HISTORIAL = 4 * 1024 * 1024;

// A cycle that did not reach its end.
inline constexpr const char* RESULTADO_INTERRUMPIDO = "interrumpido";

// Whether `r` is the record a cycle writes before its backup takes the name (anotar_respaldo_escrito),
// or that record completed later with its SHA-256: not the cycle's own, which has its duration.
bool anotado_antes_del_nombre(const RegistroHistorial& r);

// The record of a company that MAINTENANCE_DEADLINE left out: its database was not touched.
inline constexpr const char* RESULTADO_NO_INICIADO = "no iniciado";
// The record of a selected company that table EMPRESAS does not know, which the run skips.
inline constexpr const char* RESULTADO_NO_REGISTRADA = "no registrada";

// Appends `r` to the history in `carpeta`. The file is created exclusively, readable by the owner
// and, when `carpeta` lets its group read, by that group (dar_permisos_de_estado), opened
// without following a link (a link planted at its name is removed, not written through); a record
// that a full disk cuts short is taken back. Fails with a text naming the file.
void anotar_historial(const std::string& carpeta, const RegistroHistorial& r);

// Appends `r` to the history of the run's data folder, the one every company's records share (the
// configuration database's too), once its backup folder exists. Fails as anotar_historial does.
void anotar_en_su_historial(const RegistroHistorial& r);

// The records of the history in `carpeta`, oldest first; none when there is no file. During a
// nightly run, from memory (historial_de_la_corrida.h). The record a cycle writes before its
// backup takes the name is left out once the cycle's own record follows it.
std::vector<RegistroHistorial> leer_historial(const std::string& carpeta);

// The record of the current company's cycle, begun at `inicio` (`desde` on the steady clock, for its
// length), from the run state and its metrics, appended to the data folder's history. A failure is
// one error line in the log; the run goes on.
void anotar_ciclo(std::chrono::system_clock::time_point inicio, std::chrono::steady_clock::time_point desde,
                  const std::string& resultado, const RespaldoVerificado& respaldo,
                  std::optional<double> estimado = std::nullopt);

// Before the new backup `r` (of `tamano` bytes) takes its name: the record of the current company's
// cycle begun at `inicio`, as "interrumpido", with that backup. A run killed before the cycle's own
// record leaves the next run a backup it knows, not one that seems changed after it was written;
// the cycle's own record supersedes it. A failure is one error line in the log, as for a cycle.
void anotar_respaldo_escrito(std::chrono::system_clock::time_point inicio, const RespaldoVerificado& r,
                             std::uintmax_t tamano);

// The record of the current company left out by the deadline `limite`: no cycle began, nothing
// changed. A failure is one error line in the log, as for a cycle.
void anotar_no_iniciado(std::optional<std::uintmax_t> tamano, double estimado, std::int64_t limite);

// The record of a selected company that the ERP does not register, so that --status can tell it
// from one never maintained. Nothing is written while the backup folder does not exist.
void anotar_no_registrada(const std::string& empresa);

// The record that says the last run skipped `empresa` as unknown to the ERP, when its last record
// that is about the ERP knowing it (any but a night the deadline left it out) says so.
std::optional<RegistroHistorial> omitida_por_no_registrada(const std::vector<RegistroHistorial>& historial,
                                                           const std::string& empresa);

}  // namespace sanabase
