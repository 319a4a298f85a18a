// The company check of the ERP sessions finds what it is there to find: a session given another
// company's database, a row in another company's database, a confirmed row that is gone.
#include "sesiones_erp.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "fb_fixture.h"

using namespace sanabase::test;
namespace fs = std::filesystem;

TEST(BalanceEmpresas, FindsASessionGivenAnotherCompanysDatabaseAndALostRow) {
  struct Caso {
    const char* nombre;
    bool intercambiar;  // ACME.fdb and BETA.fdb swap names before the sessions attach
    bool borrar_una;    // one confirmed row is deleted afterwards
    std::int64_t ajenas, en_otra;
    bool perdidas;
  };
  const Caso casos[] = {
      {"cada una en su archivo", false, false, 0, 0, false},
      {"los archivos cambiaron de nombre", true, false, 1, 1, true},
      {"una fila confirmada desaparece", false, true, 0, 0, true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    CarpetaDatos datos({"ACME", "BETA"}, 10);
    const std::string acme = datos.ruta_bd("ACME"), beta = datos.ruta_bd("BETA");
    const UsuarioErp usuario = usuario_erp_comun(acme);
    usuario_erp_comun(beta);
    if (c.intercambiar) {
      fs::rename(acme, datos.ruta() + "/x.fdb");
      fs::rename(beta, acme);
      fs::rename(datos.ruta() + "/x.fdb", beta);
    }
    SesionesErp::Ajustes ajustes;
    ajustes.sesiones = 1;
    ajustes.una_vez = true;
    ajustes.permanencia = std::chrono::milliseconds(300);
    ajustes.entre_filas = std::chrono::milliseconds(50);
    SesionesErp sesiones(acme, usuario, 1000000, ajustes);
    for (int i = 0; i < 100 && sesiones.confirmadas().size() < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sesiones.detener();
    ASSERT_GE(sesiones.confirmadas().size(), 2u);
    if (c.borrar_una) {
      ejecutar_sql(acme, "DELETE FROM DATOS WHERE ID = ?", {std::to_string(sesiones.confirmadas()[0])});
    }

    const BalanceEmpresas b = balance_empresas({&sesiones});
    EXPECT_EQ(b.sesiones, 1);
    EXPECT_EQ(b.sesiones_ajenas, c.ajenas);
    EXPECT_EQ(b.sesiones_otro_archivo, 0);
    EXPECT_EQ(b.confirmadas, static_cast<std::int64_t>(sesiones.confirmadas().size()));
    // Every row is lost when the company's name holds the other company's database.
    EXPECT_EQ(b.filas_perdidas, !c.perdidas ? 0 : c.intercambiar ? b.confirmadas : 1);
    // Counted once a row, though the row stands in only one file here.
    EXPECT_EQ(b.filas_en_otra, c.en_otra ? b.confirmadas : 0);
    EXPECT_EQ(b.empresas_fuera_de_servicio, 0);
    EXPECT_EQ(b.archivos_sin_abrir, 0);
    if (c.ajenas > 0) {
      ASSERT_EQ(b.ajenas.size(), 1u);
      EXPECT_NE(b.ajenas[0].find("la tabla IDENTIDAD dice BETA y MON$DATABASE_NAME es " + acme),
                std::string::npos)
          << b.ajenas[0];
    }
  }
}
