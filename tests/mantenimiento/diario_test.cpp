// The journal of a running cycle.
#include "mantenimiento/diario.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "corrida.h"

using namespace sanabase;

// A roll-back must be able to record its stage when the restore has filled the disk.
TEST(Diario, AStageIsRecordedOnAFullDisk) {
  CarpetaTemporal base;
  const std::string carpeta = base.ruta() + "/disco";
  // Declared after base and before diario, so destruction in reverse order ends the journal first,
  // then the disk, then the folder that holds it.
  DiscoPequeno disco(carpeta, "1m");
  ASSERT_TRUE(disco.montado());
  const std::string ruta = carpeta + "/ACME_MANTENIMIENTO_EN_CURSO.txt";
  Diario d{"ACME", "/d/ACME.fdb", "/d/ACME_ANT_TEMP_ZTS.fdb", EtapaCiclo::fuera_de_linea, "", "123 456"};
  // Opened while the disk still has room; the filling below must come after this.
  DiarioAbierto diario(ruta, d);
  {
    std::ofstream relleno(carpeta + "/relleno", std::ios::binary);
    const std::string bloque(64 * 1024, 'x');
    // Ends at the first write that fails; the closing brace then destroys the stream before the
    // probe.
    while (relleno.write(bloque.data(), bloque.size())) {
    }
  }
  std::ofstream prueba(carpeta + "/prueba", std::ios::binary);
  // Without the flush, the single byte could sit in the stream's buffer and seem written.
  ASSERT_FALSE(prueba.write("x", 1).flush()) << "el disco no está lleno";

  for (EtapaCiclo etapa : {EtapaCiclo::movida, EtapaCiclo::devolviendo, EtapaCiclo::validada}) {
    d.etapa = etapa;
    // Empty when the journal was opened, so the record now carries eight more characters with no
    // free space left.
    d.restauracion = "789 1011";
    ASSERT_NO_THROW(diario.escribir(d));
    const std::optional<Diario> leido = leer_diario(ruta);
    ASSERT_TRUE(leido.has_value());
    EXPECT_EQ(leido->etapa, etapa);
    EXPECT_EQ(leido->restauracion, "789 1011");
    EXPECT_EQ(leido->base_de_datos, "/d/ACME.fdb");
    EXPECT_EQ(leido->archivo_original, "/d/ACME_ANT_TEMP_ZTS.fdb");
  }
}

namespace {

Diario diario_de_acme(EtapaCiclo etapa, const std::string& restauracion = "") {
  return Diario{"ACME", "/d/ACME.fdb", "/d/ACME_ANT_TEMP_ZTS.fdb", etapa, restauracion, "123 456"};
}

}  // namespace

// Killed as it records that the restore validated, at any byte of that write: the next run reads
// the stage before it or the new one, never a refusal.
TEST(LecturaDiario, AStageTornAtAnyByteLeavesThePreviousOrTheNewStage) {
  const std::string ruta = "/d/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt";
  // The stages a cycle records up to its restore, as it writes them.
  const Diario etapas[] = {diario_de_acme(EtapaCiclo::desconectando),
                           diario_de_acme(EtapaCiclo::fuera_de_linea), diario_de_acme(EtapaCiclo::movida),
                           diario_de_acme(EtapaCiclo::movida, "789 1011")};
  std::string archivo = texto_ranura(1, texto_diario(etapas[0])) + std::string(TAMANO_RANURA, '\n');
  for (std::uint64_t n = 2; n <= 4; ++n) {
    archivo.replace(ranura_de(n) * TAMANO_RANURA, TAMANO_RANURA,
                    texto_ranura(n, texto_diario(etapas[n - 1])));
  }
  const std::size_t desde = ranura_de(5) * TAMANO_RANURA;
  const std::string vieja = archivo.substr(desde, TAMANO_RANURA);
  const std::string nueva = texto_ranura(5, texto_diario(diario_de_acme(EtapaCiclo::validada, "789 1011")));
  for (std::size_t k = 0; k <= TAMANO_RANURA; ++k) {
    std::string roto = archivo;
    roto.replace(desde, k, nueva.substr(0, k));
    Diario d;
    ASSERT_NO_THROW(d = analizar_archivo_diario(roto, ruta)) << "k=" << k;
    const bool entera = nueva.compare(k, std::string::npos, vieja, k) == 0;
    EXPECT_EQ(d.etapa, entera ? EtapaCiclo::validada : EtapaCiclo::movida) << "k=" << k;
    EXPECT_EQ(d.restauracion, "789 1011") << "k=" << k;
    EXPECT_EQ(d.base_de_datos, "/d/ACME.fdb");
    EXPECT_EQ(d.archivo_original, "/d/ACME_ANT_TEMP_ZTS.fdb");
  }
}

TEST(LecturaDiario, AJournalOfTheEarlierFormatIsReadAndDamagedSlotsAreRefused) {
  const std::string ruta = "/d/Respaldos/ACME_MANTENIMIENTO_EN_CURSO.txt";
  // What the earlier version wrote: the record alone, padded with empty lines to 16 KiB.
  std::string anterior = texto_diario(diario_de_acme(EtapaCiclo::validada, "789 1011"));
  anterior.resize(16 * 1024, '\n');
  const Diario d = analizar_archivo_diario(anterior, ruta);
  EXPECT_EQ(d.etapa, EtapaCiclo::validada);
  EXPECT_EQ(d.restauracion, "789 1011");
  EXPECT_EQ(d.ejecucion, "123 456");

  std::string dos = texto_ranura(1, texto_diario(diario_de_acme(EtapaCiclo::fuera_de_linea))) +
                    texto_ranura(2, texto_diario(diario_de_acme(EtapaCiclo::movida)));
  dos[dos.find("etapa=")] = 'E';
  dos[dos.find("etapa=", TAMANO_RANURA)] = 'E';
  try {
    analizar_archivo_diario(dos, ruta);
    ADD_FAILURE() << "a journal with both slots damaged was read";
  } catch (const DiarioRechazado& e) {
    EXPECT_EQ(std::string(e.what()), "La bitácora de mantenimiento " + ruta + " está dañada.");
  }
}
