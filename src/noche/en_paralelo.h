// The companies' cycles, one at a time or side by side. Each cycle runs in a context of its own
// (ContextoCiclo): its copy of the run state, its log block, its progress, its claim on free space,
// its metrics and its database profiles. Side by side, each runs on a thread of its own and the blocks
// reach the log whole and in the order of the company list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sanabase {

// How a company's turn ended: maintained, a step failure, or not started (the deadline).
enum class Desenlace { correcto, con_errores, no_iniciado };

struct CuentaCiclos {
  std::int64_t correctas = 0;
  std::int64_t con_errores = 0;
  std::int64_t no_iniciadas = 0;
};

// Runs `mantener` for each name of `lista`, up to `a_la_vez` at once, starting them in the order
// `orden` (indices into `lista`; empty: list order); a name (trimmed) never runs twice at once, and
// the space claims follow the start order. After a signal or a failure no new cycle starts; once the
// running ones have ended, the first failure in list order goes on its way (a signal's Interrupcion
// when no cycle failed).
// One at a time in list order, the cycle runs on the caller's thread and logs as it goes, and a
// failure is left for the run to report. Otherwise each block is held and written as soon as it and
// every block before it are complete; a cycle that a failure ended gets the failure's text and an
// empty line at the end of its block; on a terminal, one line on standard error shows every running
// company.
CuentaCiclos mantener_en_paralelo(const std::vector<std::string>& lista, int a_la_vez,
                                  const std::function<Desenlace(const std::string&)>& mantener,
                                  const std::vector<std::size_t>& orden = {});

// The shared progress line: each running company, with its tool's progress when it has one, cut
// to `columnas` characters.
struct EnCurso {
  std::string empresa;
  std::string progreso;
};
std::string linea_en_curso(const std::vector<EnCurso>& en_curso, std::size_t columnas);

}  // namespace sanabase
