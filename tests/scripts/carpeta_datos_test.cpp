/*
 * Builds a data folder through the test fixture and reads it back over real connections: the rows
 * of the configuration database, then each company's own database, the owner of its file and the
 * mode of the folder. It then runs the folder script again on the same path with other names, and
 * compares what changed with what had to stay.
 */
#include <pwd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "fb_fixture.h"

namespace sanabase {
namespace {

std::vector<Fila> filas(const std::string& ruta_fdb, const std::string& sql) {
  auto c = test::conectar_prueba(ruta_fdb);
  auto cursor = c.cursor();
  cursor.ejecutar(sql);
  std::vector<Fila> resultado;
  while (auto fila = cursor.siguiente()) resultado.push_back(*fila);
  c.commit_y_cerrar();
  return resultado;
}

// A missing account gives the largest uid_t instead of a null dereference, so the ownership check
// then fails as a plain mismatch.
uid_t uid_firebird() {
  const passwd* p = ::getpwnam("firebird");
  return p ? p->pw_uid : static_cast<uid_t>(-1);
}

TEST(CarpetaDatos, ContentsAndRerun) {
  test::CarpetaDatos datos({"ACME", "O'Brien"}, 50);
  EXPECT_EQ(filas(datos.ruta_config(), "SELECT NOMBRE_CORTO FROM EMPRESAS ORDER BY EMPRESA_ID"),
            (std::vector<Fila>{{"ACME"}, {"O'Brien"}}));
  EXPECT_EQ(filas(datos.ruta_config(),
                  "SELECT A.DIR_CORREO, A.PASSWORD, A.REFRESH_TOKEN, A.TIPO, A.EMPRESA_ID, "
                  "B.PROVEEDOR_AUTENTICACION, B.SERVIDOR, B.PUERTO FROM CUENTAS_CORREO A "
                  "LEFT JOIN SERVIDORES_CORREO B ON A.SERVIDOR_CORREO_ID = B.SERVIDOR_CORREO_ID"),
            std::vector<Fila>{});
  for (const std::string nombre : {"ACME", "O'Brien"}) {
    SCOPED_TRACE(nombre);
    const std::string bd = datos.ruta_bd(nombre);
    EXPECT_EQ(filas(bd, "SELECT COUNT(*), COUNT(DISTINCT TEXTO), MIN(ID), MAX(ID) FROM DATOS"),
              (std::vector<Fila>{{"50", "50", "1", "50"}}));
    EXPECT_EQ(filas(bd, "SELECT EMPRESA FROM IDENTIDAD"), (std::vector<Fila>{{nombre}}));
    struct stat info {};
    ASSERT_EQ(::stat(bd.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid_firebird());
  }
  struct stat carpeta {};
  ASSERT_EQ(::stat(datos.ruta().c_str(), &carpeta), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so 0777 also
  // requires those three to be clear.
  EXPECT_EQ(carpeta.st_mode & 07777, 0777u);

  // Running again recreates what it names and leaves the rest alone.
  const std::string huella = test::huella_datos(datos.ruta_bd("O'Brien"));
  test::correr_make_data_folder({datos.ruta(), "--empresas", "B", "--archivos", "ACME", "--filas", "5"});
  EXPECT_EQ(filas(datos.ruta_config(), "SELECT NOMBRE_CORTO FROM EMPRESAS"), (std::vector<Fila>{{"B"}}));
  EXPECT_EQ(test::contar_filas(datos.ruta_bd("ACME")), 5);
  EXPECT_EQ(test::huella_datos(datos.ruta_bd("O'Brien")), huella);
}

}  // namespace
}  // namespace sanabase
