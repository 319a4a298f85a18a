// What putting an interrupted cycle in order decides, from its stage, its files and the server's
// view of the file under the company's name; no server needed.
#include "mantenimiento/recuperacion.h"

#include <gtest/gtest.h>

#include "ejecucion/estado.h"
#include "suite_pura.h"

using namespace sanabase;

SUITE_PURA(DecidirArreglo);

// Each row hands decidir_arreglo a situation and compares the steps, the refusal text and the
// outcome. The plan is only compared, never carried out, so the paths under /d need not exist.
TEST(DecidirArreglo, FollowsTheStageTheFilesAndTheServer) {
  using P = PasoArreglo;
  using E = EtapaCiclo;
  using S = EstadoArchivoBd;
  // A Situacion carries only the stage, three flags and the server's view, so the paths quoted in
  // the refusals come from this shared state, which has to be filled before the loop.
  RunState& st = estado();
  st.empresa = "ACME";
  st.ruta_bd_actual = "/d/ACME.fdb";
  st.ruta_archivar_bd_actual = "/d/ACME_ANT_TEMP_ZTS.fdb";
  // The refusals that mention the original quote this path, not ruta_archivar_bd_actual above.
  st.ruta_apartar_bd_actual = "/d/.ACME_ANT_TEMP_ZTS.20261216_023000_7_1.fdb";
  st.ruta_restaurar = "/d/.ACME_RESTAURADA_TEMP_ZTS.20261216_023000_7_1.fdb";
  struct Caso {
    const char* nombre;
    Situacion situacion;
    std::vector<P> pasos;
    Arreglo resultado;
    std::string impedimento;  // empty: allowed
  };
  // The flags say, in order, whether there is a file under the company's name, a set-aside
  // original and a restored file. Take movida with true, true, false: the name and the original
  // are both present, so the server's view decides. In service, the restore is kept; out of
  // service or unreadable, the original goes back over it. With devolviendo, the same flags and a
  // database in service are refused, since it may hold new writes.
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
      {"fuera de línea sin base de datos",
       {E::fuera_de_linea, false, true, false, S::ausente},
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
    const PlanArreglo plan = decidir_arreglo(c.situacion);
    // Order counts as much as content: where the original returns, it takes its name back before
    // the restored file is deleted, and the database goes online last.
    EXPECT_EQ(plan.pasos, c.pasos);
    EXPECT_EQ(plan.impedimento, c.impedimento);
    // A refused row has no outcome to compare, so its Arreglo::nada only fills the field. In the
    // last row nada is a real expectation: no refusal, no steps, nothing left to put in order.
    if (c.impedimento.empty()) {
      EXPECT_EQ(plan.resultado, c.resultado);
    }
  }
}
