/*
 * Checks how cargar_creds_sysdba reads the administrator's user and password from the file in
 * estado().ruta_sysdba_creds into db_user and db_pass. The helper cargar resets the state, loads
 * one file and turns the credentials error into its message, so most tests compare a string and
 * then the two fields. Other failures pass through cargar uncaught, and a separate test calls the
 * loader directly for them. The last test runs the whole program to see how it reports a file that
 * other accounts may read.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "corrida.h"
#include "ejecucion/errores.h"
#include "ejecucion/estado.h"
#include "fb_fixture.h"
#include "firebird/credenciales.h"
#include "programa/reinicio.h"

namespace sanabase {
namespace {

// Expected for a missing path, a folder and a dangling link alike.
const std::string NO_ENCONTRADO =
    "No se encontró el archivo con las credenciales de SYSDBA (SYSDBA.password). Verifique la ruta en el "
    "archivo "
    "de configuración.";
const std::string SIN_PERMISO =
    "No se tiene permiso para acceder al archivo con las credenciales de SYSDBA (SYSDBA.password). Verifique "
    "que "
    "el usuario firebird tiene acceso a este archivo.";
// Expected when either value ends up empty, even if the other one was found.
const std::string SIN_CREDENCIALES =
    "No fue posible recuperar las credenciales de SYSDBA del archivo SYSDBA.password. Verifique que las "
    "credenciales estén indicadas con el siguiente formato: ISC_USER=<usuario> ISC_PASSWORD=\"<contraseña>\"";

// The message of the ErrorRecuperarCredsDB raised for the file, or "" when the load succeeds.
std::string cargar(const std::string& ruta) {
  // The reset comes before the path is set, so that values of an earlier load cannot pass for this
  // one's.
  reiniciar_proceso();
  estado().ruta_sysdba_creds = ruta;
  try {
    cargar_creds_sysdba();
    return "";
  } catch (const ErrorRecuperarCredsDB& e) {
    return e.msg();
  }
}

TEST(Credenciales, ArchivoRealDelServidor) {
  const auto esperado = test::credenciales_sysdba();
  ASSERT_EQ(cargar(kCreds), "");
  EXPECT_EQ(estado().db_user, esperado.user);
  EXPECT_EQ(estado().db_pass, esperado.password);
}

// One file content and the credentials it must give. An empty user marks the cases that must end
// in SIN_CREDENCIALES.
struct Caso {
  const char* nombre;
  std::string contenido;
  std::string user, pass;  // expected values; both empty means message 3
};

// The expected values follow from fixed positions in the line, newline included, wherever the
// marker stands in it. The user runs from character 9, the length of ISC_USER=, to one before the
// end; the password from character 14, past ISC_PASSWORD= and its quote, to two before the end. So
// an unquoted s3cr3t0 loses both ends and gives 3cr3t, a last line without newline loses one
// character more, and two leading blanks turn the user into R=sysdba.
TEST(Credenciales, FormasDelArchivo) {
  // A later line replaces an earlier one, and an empty ISC_USER= with its newline does too, which
  // leaves no user. A line too short to hold a value is skipped instead: ISC_USER= at the end of
  // the file, or ISC_PASSWORD=a. Lengths are counted in characters, not bytes, so ISC_PASSWORD=ñ
  // is as short as ISC_PASSWORD=a and the password before it stays. CR, LF and CR LF each end a
  // line as one character.
  const std::vector<Caso> casos = {
      {"forma esperada LF", "# comentario\nISC_USER=sysdba\nISC_PASSWORD=\"s3cr3t0\"\n", "sysdba", "s3cr3t0"},
      {"CR LF", "# comentario\r\nISC_USER=sysdba\r\nISC_PASSWORD=\"s3cr3t0\"\r\n", "sysdba", "s3cr3t0"},
      {"CR solo", "ISC_USER=sysdba\rISC_PASSWORD=\"s3cr3t0\"\r", "sysdba", "s3cr3t0"},
      {"usuario al final sin salto", "ISC_PASSWORD=\"s3cr3t0\"\nISC_USER=sysdba", "sysdb", "s3cr3t0"},
      {"clave al final sin salto", "ISC_USER=sysdba\nISC_PASSWORD=\"s3cr3t0\"", "sysdba", "s3cr3t"},
      {"usuario vacío reemplaza", "ISC_USER=sysdba\nISC_USER=\nISC_PASSWORD=\"s3cr3t0\"\n", "", ""},
      {"marcador solo al final se ignora", "ISC_USER=sysdba\nISC_PASSWORD=\"s3cr3t0\"\nISC_USER=", "sysdba",
       "s3cr3t0"},
      {"clave vacía", "ISC_USER=sysdba\nISC_PASSWORD=\"\"\n", "", ""},
      {"línea de clave corta se ignora", "ISC_USER=sysdba\nISC_PASSWORD=\"s3cr3t0\"\nISC_PASSWORD=a\n",
       "sysdba", "s3cr3t0"},
      {"clave sin comillas", "ISC_USER=sysdba\nISC_PASSWORD=s3cr3t0\n", "sysdba", "3cr3t"},
      {"marcador tras espacios", "  ISC_USER=sysdba\nISC_PASSWORD=\"s3cr3t0\"\n", "R=sysdba", "s3cr3t0"},
      {"marcador tras comentario", "#ISC_USER=sysdba\n#ISC_PASSWORD=\"s3cr3t0\"\n", "=sysdba", "\"s3cr3t0"},
      {"espacios finales se conservan", "ISC_USER=sysdba  \nISC_PASSWORD=\"s3cr3t0\"  \n", "sysdba  ",
       "s3cr3t0\" "},
      {"ambos marcadores en una línea", "ISC_USER=ab ISC_PASSWORD=\"q\"\n", "ab ISC_PASSWORD=\"q\"",
       "C_PASSWORD=\"q"},
      {"posiciones en caracteres", "ISC_USER=josé\nISC_PASSWORD=\"contraseña\"\nISC_PASSWORD=ñ\n", "josé",
       "contraseña"},
      {"último carácter no ASCII sin comillas", "ISC_USER=u\nISC_PASSWORD=año€ñ\n", "u", "ño€"},
      {"archivo vacío", "", "", ""},
  };
  test::CarpetaTemporal dir;
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    const std::string ruta = dir.ruta() + "/SYSDBA.password";
    test::escribir_archivo(ruta, caso.contenido);
    const std::string error = cargar(ruta);
    if (caso.user.empty()) {
      EXPECT_EQ(error, SIN_CREDENCIALES);
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(estado().db_user, caso.user);
      EXPECT_EQ(estado().db_pass, caso.pass);
    }
  }
}

TEST(Credenciales, APathThatIsNotAFileAndLinks) {
  test::CarpetaTemporal dir;
  EXPECT_EQ(cargar(dir.ruta() + "/no-existe"), NO_ENCONTRADO);
  EXPECT_EQ(cargar(dir.ruta()), NO_ENCONTRADO);
  // Neither failed load left a user behind.
  EXPECT_TRUE(estado().db_user.empty());

  const std::string enlace = dir.ruta() + "/enlace";
  // A link is followed to the file it names; the dangling one below counts as a missing file.
  ASSERT_EQ(::symlink(kCreds.c_str(), enlace.c_str()), 0);
  EXPECT_EQ(cargar(enlace), "");
  const std::string colgante = dir.ruta() + "/colgante";
  ASSERT_EQ(::symlink((dir.ruta() + "/nada").c_str(), colgante.c_str()), 0);
  EXPECT_EQ(cargar(colgante), NO_ENCONTRADO);
}

TEST(Credenciales, AFileWithoutReadPermission) {
  test::CarpetaTemporal dir;
  const std::string ruta = dir.ruta() + "/SYSDBA.password";
  test::escribir_archivo(ruta, "ISC_USER=sysdba\nISC_PASSWORD=\"s3cr3t0\"\n");
  // Only the owner may read it, whatever the umask was.
  ASSERT_EQ(::chmod(ruta.c_str(), 0600), 0);
  // Root may read anything; the check is made by an unprivileged child.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first: once the uid is dropped, the process may no longer change its gid.
    // Exit code 3 means the rights could not be dropped, 1 a wrong message, and 0 the expected
    // one. _exit keeps the child from running gtest's cleanup and flushing buffers copied from the
    // parent. The expected result needs a start as root, since the file's owner could read it.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(cargar(ruta) == SIN_PERMISO ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The exit code has a meaning only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Credenciales, FailuresThatAreNotAboutCredentials) {
  // Text that is not UTF-8 and an absent configuration key go to the general failure handling.
  test::CarpetaTemporal dir;
  const std::string ruta = dir.ruta() + "/SYSDBA.password";
  // The byte \xff cannot occur in UTF-8, so decoding must fail; the markers and quotes are
  // otherwise in order.
  test::escribir_archivo(ruta, "ISC_USER=sysdba\nISC_PASSWORD=\"s3cr\xff\"\n");
  // The path to load (none: the key is absent) and a text the failure must name.
  for (const auto& [ruta_creds, nombrado] : {std::pair<std::optional<std::string>, std::string>{ruta, ruta},
                                             {std::nullopt, "RUTA_SYSDBA_PASSWORD"}}) {
    SCOPED_TRACE(nombrado);
    reiniciar_proceso();
    estado().ruta_sysdba_creds = ruta_creds;
    // The credentials error has its own handler ahead of the general one, so it is reported as the
    // wrong type even if it derives from std::runtime_error.
    try {
      cargar_creds_sysdba();
      ADD_FAILURE() << "sin falla";
    } catch (const ErrorRecuperarCredsDB&) {
      ADD_FAILURE() << "no debe ser ErrorRecuperarCredsDB";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(nombrado), std::string::npos) << e.what();
    }
  }
}

// The administrator's password in a file other accounts may read: the run and --check name it as a
// warning, and go on.
TEST(Credenciales, AFileOtherAccountsMayReadIsNamedAsAWarning) {
  test::Ejecucion e({"ACME"}, {"ACME"});
  // Works on a copy, so the modes of the server's own file are never changed.
  const std::string copia = e.aux() + "/SYSDBA.password";
  std::filesystem::copy_file(kCreds, copia);
  // The first two modes let others or the group read and must bring the warning; 0600 must not.
  for (const mode_t modo : {0644, 0640, 0600}) {
    SCOPED_TRACE(modo);
    ASSERT_EQ(::chmod(copia.c_str(), modo), 0);
    // "%04o" turns 0644 into the four digits "0644", which fit with the closing zero.
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(modo));
    const std::string aviso =
        "El archivo de credenciales de SYSDBA " + copia + " lo pueden leer otras cuentas (modo " + octal +
        ", stat) y guarda la contraseña del administrador del servidor: déjelo solo para "
        "su dueño con chmod 600 " +
        copia + ".";
    const bool legible = modo != 0600;
    const test::Resultado r = e.correr("ACME", "EM", copia);
    // The warning does not change the outcome: the run ends with 0 in the three modes.
    EXPECT_EQ(r.status, 0) << r.salida;
    // Comparing with legible checks both sides, the warning's presence for 0644 and 0640 and its
    // absence for 0600.
    EXPECT_EQ(test::contiene(e.log(), "Advertencia: " + aviso + "\n"), legible) << e.log();
    const test::Resultado revision = test::correr_sanabase({"--check", e.configuracion("ACME", "EM", copia)});
    EXPECT_EQ(test::contiene(revision.salida, "\nPermisos del archivo de credenciales " + copia +
                                                  "... advertencia: " + aviso + "\n"),
              legible)
        << revision.salida;
    // The credentials still load in each mode, so --check reports them as ok on a line apart from
    // the permissions.
    EXPECT_TRUE(test::contiene(revision.salida, "Credenciales del servidor en " + copia + "... ok\n"))
        << revision.salida;
  }
}

}  // namespace
}  // namespace sanabase
