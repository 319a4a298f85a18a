// What putting an interrupted cycle in order decides, from its stage, its files and the server's
// view of the file under the company's name; no server needed.
#include "ciclo/recuperacion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ciclo/diario.h"
#include "ejecucion/estado.h"
#include "empresa/rutas_empresa.h"
#include "suite_pura.h"

using namespace sanabase;

// Checks the repair plan for an interrupted cycle in two ways. The first test feeds
// decidir_arreglo a table of situations and compares the steps, the refusal text and the outcome.
// The second builds a two-slot journal in memory, flips one bit at a time and passes whatever
// stage is read back, with the files left by the real last stage, to the same function. There the
// plan is judged by its effect: archivos_tras supplies the files and deja_la_empresa_en_servicio
// plays the steps over them, so different plans pass if the company ends up in service.
SUITE_PURA(DecidirArreglo);

TEST(DecidirArreglo, FollowsTheStageTheFilesAndTheServer) {
  using P = PasoArreglo;
  using E = EtapaCiclo;
  using S = EstadoArchivoBd;
  estado().empresa = "ACME";
  RutasEmpresa r;
  r.bd = "/d/ACME.fdb";
  r.archivada = "/d/ACME_ANT_TEMP_ZTS.fdb";
  r.apartada = "/d/.ACME_ANT_TEMP_ZTS.20261216_023000_7_1.fdb";
  r.restaurada = "/d/.ACME_RESTAURADA_TEMP_ZTS.20261216_023000_7_1.fdb";
  struct Caso {
    const char* nombre;
    // Filled by position in the rows: stage, whether a file has the company's name, whether the
    // original is set aside, whether the unnamed restored file is there, and the server's view of
    // the named file.
    Situacion situacion;
    std::vector<P> pasos;
    Arreglo resultado;
    std::string impedimento;  // empty: allowed
  };
  // Steps are compared in order, so a row fixes the sequence as well as the set. With the stage
  // movida, no named file, and both the original and a restore present, the original takes its
  // name back first, then the restore is deleted, and the database goes online last, once the name
  // exists. The same stage with a named file and an original set aside depends on the server: in
  // service keeps the restore, out of service or unreadable puts the original over it.
  const Caso casos[] = {
      {"desconectando",
       {E::desconectando, true, false, false, S::en_servicio},
       {P::en_linea_bd},
       Arreglo::en_linea,
       ""},
      {"fuera de línea",
       {E::fuera_de_linea, true, true, false, S::fuera_de_servicio},
       {P::en_linea_bd},
       Arreglo::en_linea,
       ""},
      {"fuera de línea sin base de datos, con la original apartada",
       {E::fuera_de_linea, false, true, false, S::ausente},
       {P::restituir_original, P::en_linea_bd},
       Arreglo::restituida,
       ""},
      {"desconectando sin base de datos, con la original y una restauración",
       {E::desconectando, false, true, true, S::ausente},
       {P::restituir_original, P::borrar_restaurada, P::en_linea_bd},
       Arreglo::restituida,
       ""},
      {"fuera de línea sin ningún archivo",
       {E::fuera_de_linea, false, false, false, S::ausente},
       {},
       Arreglo::nada,
       "no existe la base de datos /d/ACME.fdb."},
      {"movida antes de restaurar",
       {E::movida, false, true, false, S::ausente},
       {P::restituir_original, P::en_linea_bd},
       Arreglo::restituida,
       ""},
      {"movida con restauración sin validar",
       {E::movida, false, true, true, S::ausente},
       {P::restituir_original, P::borrar_restaurada, P::en_linea_bd},
       Arreglo::restituida,
       ""},
      {"movida, ya devuelta",
       {E::movida, true, false, true, S::fuera_de_servicio},
       {P::borrar_restaurada, P::en_linea_bd},
       Arreglo::en_linea,
       ""},
      {"versión anterior: restauración terminada",
       {E::movida, true, true, false, S::en_servicio},
       {P::en_linea_apartada},
       Arreglo::restauracion_conservada,
       ""},
      {"versión anterior: restauración sin terminar",
       {E::movida, true, true, false, S::fuera_de_servicio},
       {P::restituir_sobre_bd, P::en_linea_bd},
       Arreglo::restituida,
       ""},
      {"versión anterior: restauración ilegible",
       {E::movida, true, true, false, S::ilegible},
       {P::restituir_sobre_bd, P::en_linea_bd},
       Arreglo::restituida,
       ""},
      {"devolviendo sobre una base de datos en servicio",
       {E::devolviendo, true, true, false, S::en_servicio},
       {},
       Arreglo::nada,
       "la base de datos /d/ACME.fdb está en servicio y puede tener escrituras nuevas, y la original "
       "completa es "
       "el archivo /d/.ACME_ANT_TEMP_ZTS.20261216_023000_7_1.fdb; no se reemplazó ninguna de las dos."},
      {"devolviendo",
       {E::devolviendo, false, true, true, S::ausente},
       {P::restituir_original, P::borrar_restaurada, P::en_linea_bd},
       Arreglo::restituida,
       ""},
      {"movida sin ningún archivo",
       {E::movida, false, false, true, S::ausente},
       {},
       Arreglo::nada,
       "no se encontró la base de datos /d/ACME.fdb ni el archivo "
       "/d/.ACME_ANT_TEMP_ZTS.20261216_023000_7_1.fdb."},
      {"validada",
       {E::validada, false, true, true, S::ausente},
       {P::dar_nombre_a_restaurada, P::en_linea_apartada},
       Arreglo::terminada,
       ""},
      {"validada y ya con su nombre",
       {E::validada, true, true, false, S::en_servicio},
       {P::en_linea_apartada},
       Arreglo::en_linea_anterior,
       ""},
      {"validada, y otro archivo tomó el nombre",
       {E::validada, true, true, true, S::en_servicio},
       {},
       Arreglo::nada,
       "el archivo /d/ACME.fdb apareció mientras la base de datos restaurada "
       "/d/.ACME_RESTAURADA_TEMP_ZTS.20261216_023000_7_1.fdb "
       "esperaba tomar ese nombre; no se reemplazó."},
      {"validada, sin restauración ni nombre",
       {E::validada, false, true, false, S::ausente},
       {P::restituir_original, P::en_linea_bd},
       Arreglo::restituida,
       ""},
      {"restaurada",
       {E::restaurada, true, true, false, S::en_servicio},
       {P::en_linea_apartada},
       Arreglo::en_linea_anterior,
       ""},
      {"restaurada, sin archivo anterior",
       {E::restaurada, true, false, false, S::en_servicio},
       {},
       Arreglo::nada,
       ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    const PlanArreglo plan = decidir_arreglo(c.situacion, r);
    EXPECT_EQ(plan.pasos, c.pasos);
    EXPECT_EQ(plan.impedimento, c.impedimento);
    // A refused plan is held to its text and its empty step list only; the Arreglo::nada in those
    // rows is a filler that is not compared.
    if (c.impedimento.empty()) {
      EXPECT_EQ(plan.resultado, c.resultado);
    }
  }
}

namespace {

// The company's files once a cycle recorded `etapa` and went on to its next step: what a later
// run finds if it was killed there.
Situacion archivos_tras(EtapaCiclo etapa) {
  using E = EtapaCiclo;
  using S = EstadoArchivoBd;
  switch (etapa) {
    case E::desconectando:
      return {etapa, true, false, false, S::en_servicio};
    case E::fuera_de_linea:
      // The move has not happened yet, so the database still has its name and only the server's
      // view differs from the stage before.
      return {etapa, true, false, false, S::fuera_de_servicio};
    case E::movida:
    case E::devolviendo:
      return {etapa, false, true, true, S::ausente};
    case E::validada:
      // These are the same files as for movida. Only the recorded stage tells a validated restore,
      // which may take the name, from one that must give way to the original.
      return {etapa, false, true, true, S::ausente};
    case E::restaurada:
      return {etapa, true, true, false, S::en_servicio};
  }
  // Reached only by a value outside the enumerators above; the switch has no default.
  return {};
}

// Whether carrying out `plan` leaves a database under the company's name, one that will be online.
bool deja_la_empresa_en_servicio(const PlanArreglo& plan, const Situacion& s) {
  if (!plan.impedimento.empty()) return false;
  // Starts from what the files and the server already show, so a plan that needs no step on the
  // named database can still pass: after restaurada both values begin true and en_linea_apartada
  // changes neither.
  bool con_nombre = s.bd, en_linea = s.estado_bd == EstadoArchivoBd::en_servicio;
  for (PasoArreglo p : plan.pasos) {
    if (p == PasoArreglo::restituir_original || p == PasoArreglo::restituir_sobre_bd) {
      con_nombre = true;
      // The original that comes back counts as offline whatever the server said of the file before
      // it, so a plan that returns it must also contain en_linea_bd afterwards.
      en_linea = false;
    }
    // A restore is validated online.
    if (p == PasoArreglo::dar_nombre_a_restaurada) con_nombre = en_linea = true;
    // Going online counts only if the name is already taken; the same step placed before the
    // original's return would leave this false.
    if (p == PasoArreglo::en_linea_bd) en_linea = con_nombre;
  }
  return con_nombre && en_linea;
}

}  // namespace

SUITE_PURA(DiarioVolteado);

// Every single-bit flip of a journal whose newest slot records each step of a cycle, read against
// the files that step left: a record read (the newest or the one before it) must put the company
// back in service, and a refused journal goes to the damaged journal's handling.
TEST(DiarioVolteado, NoFlippedBitSendsTheRecoveryTheWrongWay) {
  using E = EtapaCiclo;
  estado().empresa = "ACME";
  RutasEmpresa r;
  r.bd = "/d/ACME.fdb";
  r.archivada = "/d/ACME_ANT_TEMP_ZTS.fdb";
  r.apartada = "/d/.ACME_ANT_TEMP_ZTS.20261216_023000_7_1.fdb";
  r.restaurada = "/d/.ACME_RESTAURADA_TEMP_ZTS.20261216_023000_7_1.fdb";
  const std::string ruta = "/d/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt";
  // Only the stage varies between records, so falling back to the older slot changes the stage and
  // nothing else that the decision sees.
  auto diario = [&](E etapa) {
    return texto_diario(Diario{"ACME", r.bd, r.apartada, etapa, "", "123 456", r.restaurada, ""});
  };
  // The stage recorded before each one, as a cycle writes them.
  const std::vector<std::pair<E, E>> pasos = {{E::desconectando, E::fuera_de_linea},
                                              {E::fuera_de_linea, E::movida},
                                              {E::movida, E::validada},
                                              {E::movida, E::devolviendo},
                                              {E::validada, E::restaurada}};
  // movida comes twice as the earlier stage because a cycle leaves it either for validada or for
  // devolviendo.
  for (const auto& [anterior, ultima] : pasos) {
    SCOPED_TRACE(datos_etapa(ultima).nombre);
    // The newest record in slot 0, the one before it in slot 1.
    std::string archivo = texto_ranura(3, diario(ultima)) + texto_ranura(2, diario(anterior));
    // The files stay those of the newest stage through all the flips, while s.etapa is overwritten
    // by each reading. That gives the mismatch under test: an older stage read against files that
    // have already moved on.
    Situacion s = archivos_tras(ultima);
    // The true stage must pass first, or a failure below could not be blamed on the flip.
    ASSERT_TRUE(deja_la_empresa_en_servicio(decidir_arreglo(s, r), s));
    std::size_t leidas = 0, rechazadas = 0, equivocadas = 0, anteriores = 0;
    // Bit 10, for example, is byte 1 with mask 4.
    for (std::size_t bit = 0; bit < 8 * archivo.size(); ++bit) {
      archivo[bit / 8] ^= static_cast<char>(1 << (bit % 8));
      try {
        s.etapa = analizar_archivo_diario(archivo, ruta).etapa;
        ++leidas;
        if (s.etapa != ultima) ++anteriores;
        if (!deja_la_empresa_en_servicio(decidir_arreglo(s, r), s)) {
          // Only the first wrong decision is described, to keep the output short; the rest are
          // still counted and fail the check after the loop.
          if (equivocadas++ == 0) ADD_FAILURE() << "bit " << bit << ": " << datos_etapa(s.etapa).nombre;
        }
      } catch (const DiarioRechazado&) {
        ++rechazadas;
      }
      // A second XOR with the same mask restores the byte. It stands after the catch so that a
      // refused journal is restored too, and each pass has exactly one bit changed.
      archivo[bit / 8] ^= static_cast<char>(1 << (bit % 8));
    }
    EXPECT_EQ(equivocadas, 0u);
    EXPECT_EQ(leidas + rechazadas, 8 * archivo.size());
    // Flips in the newest record's header and text give way to the record before it.
    EXPECT_GT(anteriores, 8 * std::string(INICIO_RANURA).size());
  }
}
