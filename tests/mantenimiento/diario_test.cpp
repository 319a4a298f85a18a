// The journal of a running cycle.
#include "mantenimiento/diario.h"

#include <gtest/gtest.h>

#include <fstream>

#include "corrida.h"

using namespace sanabase;

// A roll-back must be able to record its stage when the restore has filled the disk.
TEST(Diario, AStageIsRecordedOnAFullDisk) {
  CarpetaTemporal base;
  const std::string carpeta = base.ruta() + "/disco";
  DiscoPequeno disco(carpeta, "1m");
  ASSERT_TRUE(disco.montado());
  const std::string ruta = carpeta + "/ACME_MANTENIMIENTO_EN_CURSO.txt";
  Diario d{"ACME",
           "/d/ACME.fdb",
           "/d/ACME_ANT_TEMP_ZTS.fdb",
           EtapaCiclo::fuera_de_linea,
           "",
           "123 456",
           "/d/.ACME_RESTAURADA_TEMP_ZTS.20261216_023000_1_1.fdb"};
  DiarioAbierto diario(ruta, d);
  {
    std::ofstream relleno(carpeta + "/relleno", std::ios::binary);
    const std::string bloque(64 * 1024, 'x');
    while (relleno.write(bloque.data(), bloque.size())) {
    }
  }
  std::ofstream prueba(carpeta + "/prueba", std::ios::binary);
  ASSERT_FALSE(prueba.write("x", 1).flush()) << "el disco no está lleno";

  for (EtapaCiclo etapa : {EtapaCiclo::movida, EtapaCiclo::devolviendo, EtapaCiclo::validada}) {
    d.etapa = etapa;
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
