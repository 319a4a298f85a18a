/*
 * Checks that what log() writes reaches stdout and the file named in estado().ruta_log_file, and
 * that read_log_file() gives that file back. The tests share one estado(), so each sets
 * ruta_log_file before its first log() call, and the table-driven ones call reiniciar_proceso()
 * before filling it for a case. Stdout is captured around the calls and the capture is closed on
 * the failure paths too. Some cases hand files or folders to another account or group, which takes
 * root's rights on Linux.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "ejecucion/estado.h"
#include "ejecucion/mensajes.h"
#include "ejecucion/registro.h"
#include "programa/reinicio.h"
#include "suite_pura.h"
#include "test_util.h"

using namespace sanabase;

SUITE_PURA(Registro);

// The second argument of log() is the indent, two blanks a level, and the third ends the line. The
// first two calls therefore build one line, log("", 1, true) still writes its two blanks, and
// "a\nb\n" is indented at its first line alone and keeps its own last newline before the added
// one.
TEST(Registro, IndentAndOpenLinesReachStdoutAndFileAlike) {
  CarpetaTemporal dir;
  estado().ruta_log_file = dir.ruta() + "/x.log";
  // Set before the messages are built: mensaje_diagnosticando() takes no argument, yet its text
  // must carry ACME.
  estado().empresa = "ACME";
  testing::internal::CaptureStdout();
  log(mensaje_diagnosticando(), 1, false);
  log(mensaje_diagnostico_exitoso(), 0, true);
  log("", 1, true);
  log("", 0, true);
  log("a\nb\n", 1, true);
  std::string salida = testing::internal::GetCapturedStdout();
  const std::string esperado = "  Diagnosticando base de datos ACME... ok\n  \n\n  a\nb\n\n";
  EXPECT_EQ(salida, esperado);
  EXPECT_EQ(read_log_file(), esperado);
}

// Runs started in the same second with one log folder share the file: an existing log is appended
// to when it is this user's own regular file, unlinked and writable by nobody else. The log folder
// may be shared, so nothing else standing at the name is ever written.
TEST(Registro, AppendsToItsOwnExistingFileAndRefusesAnythingElse) {
  CarpetaTemporal dir;
  const std::string victima = dir.ruta() + "/victima";
  struct Caso {
    const char* nombre;
    std::function<void(const std::string&)> preparar;  // puts something at the log's name
    std::string motivo;                                // "" when it is appended to
  };
  // Builds a preparer that runs later, inside the loop, so modo and dueno are captured by value;
  // references would outlive this call's parameters. A failed ASSERT leaves the inner lambda only,
  // not the test. The group -1 tells chown to keep the group.
  const auto archivo = [](mode_t modo, uid_t dueno) {
    return [=](const std::string& ruta) {
      escribir_archivo(ruta, "previo\n");
      ASSERT_EQ(::chmod(ruta.c_str(), modo), 0);
      ASSERT_EQ(::chown(ruta.c_str(), dueno, static_cast<gid_t>(-1)), 0);
    };
  };
  // Each refused entry breaks one rule. The hard link, for example, has this user as owner and
  // mode 0600 like victima, so its link count of 2 is what gives it away.
  const std::vector<Caso> casos = {
      {"own file", archivo(0600, ::geteuid()), ""},
      {"own file readable by others", archivo(0644, ::geteuid()), ""},
      {"file of another account", archivo(0600, 65534), "pertenece a otra cuenta"},
      {"file writable by the group", archivo(0620, ::geteuid()), "otras cuentas pueden escribir en él"},
      {"file writable by anybody", archivo(0666, ::geteuid()), "otras cuentas pueden escribir en él"},
      {"symbolic link", [&](const std::string& r) { std::filesystem::create_symlink(victima, r); },
       "es un enlace simbólico"},
      {"hard link", [&](const std::string& r) { std::filesystem::create_hard_link(victima, r); },
       "tiene otros nombres (enlaces duros)"},
      {"FIFO", [](const std::string& r) { ASSERT_EQ(::mkfifo(r.c_str(), 0600), 0); },
       "no es un archivo regular"},
      {"folder", [](const std::string& r) { std::filesystem::create_directory(r); },
       "no es un archivo regular"},
  };
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nombre);
    reiniciar_proceso();
    // Written before preparar runs, because a hard link needs an existing target. Mode 0600 keeps
    // the umask from adding a group write bit that would bring another refusal reason.
    escribir_archivo(victima, "intacto\n");
    ASSERT_EQ(::chmod(victima.c_str(), 0600), 0);
    estado().ruta_log_file = dir.ruta() + "/x.log";
    // Clears what the case before left, be it file, link, FIFO or folder. remove_all does not
    // follow a symbolic link, so victima survives.
    std::filesystem::remove_all(estado().ruta_log_file);
    caso.preparar(estado().ruta_log_file);
    testing::internal::CaptureStdout();
    if (caso.motivo.empty()) {
      log("texto", 0, true);
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "texto\n");
      EXPECT_EQ(read_log_file(), "previo\ntexto\n");
      EXPECT_EQ(leer_archivo(estado().ruta_log_file), "previo\ntexto\n");
    } else {
      try {
        log("texto", 0, true);
        ADD_FAILURE() << "log no falló";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "No fue posible crear el archivo de log " + estado().ruta_log_file +
                                             ": ya existe y " + caso.motivo + ".");
      }
      // The text is on the screen even though the file was refused: stdout is written first.
      EXPECT_EQ(testing::internal::GetCapturedStdout(), "texto\n");
    }
    EXPECT_EQ(leer_archivo(victima), "intacto\n");
  }
  std::filesystem::remove_all(estado().ruta_log_file);
}

TEST(Registro, FileReadBackAndNoReadWithoutFile) {
  CarpetaTemporal dir;
  estado().ruta_log_file = dir.ruta() + "/x.log";
  testing::internal::CaptureStdout();
  log(mensaje_empresas_ok(0), 0, true);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(read_log_file(), "0 bases de datos se optimizaron correctamente.\n");

  // An empty path means screen only: log() still prints, and read_log_file() throws instead of
  // returning an empty text.
  estado().ruta_log_file.clear();
  testing::internal::CaptureStdout();
  log("solo pantalla", 0, true);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "solo pantalla\n");
  EXPECT_THROW(read_log_file(), std::runtime_error);
}

// As the system's own logs: group adm reads them where the folder is adm's (Debian's
// /var/log/sanabase, 0750 root:adm), nobody else ever does, a file left readable by others included.
TEST(Registro, LogFileIsReadByGroupAdmWhereTheFolderIsAdmsAndNeverByOthers) {
  // getgrnam returns storage that a later call may overwrite, so the gid is copied out at once.
  const group* adm = ::getgrnam("adm");
  ASSERT_NE(adm, nullptr) << "el sistema no tiene grupo adm";
  const gid_t gid_adm = adm->gr_gid;
  struct Caso {
    const char* nombre;
    gid_t grupo_carpeta;
    mode_t modo_previo;  // 0: no file yet
    mode_t modo;
    gid_t grupo;
  };
  const Caso casos[] = {
      {"new file, folder of group adm", gid_adm, 0, 0640, gid_adm},
      {"new file, folder of group root", 0, 0, 0600, 0},
      {"new file, folder of another group", 65534, 0, 0600, 0},
      {"own file readable by others, folder of group adm", gid_adm, 0644, 0640, gid_adm},
      {"own file readable by others, folder of group root", 0, 0644, 0600, 0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nombre);
    reiniciar_proceso();
    CarpetaTemporal dir;
    // The owner -1 stays as it is; just the group changes, since the expected mode depends on it:
    // 0640 for adm, 0600 for root or 65534.
    ASSERT_EQ(::chown(dir.ruta().c_str(), static_cast<uid_t>(-1), c.grupo_carpeta), 0);
    ASSERT_EQ(::chmod(dir.ruta().c_str(), 0750), 0);
    estado().ruta_log_file = dir.ruta() + "/optimizar_20260101_040000.log";
    if (c.modo_previo != 0) {
      escribir_archivo(estado().ruta_log_file, "previo\n");
      ASSERT_EQ(::chmod(estado().ruta_log_file.c_str(), c.modo_previo), 0);
    }
    testing::internal::CaptureStdout();
    log("texto", 0, true);
    testing::internal::GetCapturedStdout();
    struct stat info;
    ASSERT_EQ(::lstat(estado().ruta_log_file.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(info.st_mode & 07777, c.modo);
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_gid, c.grupo);
    EXPECT_EQ(leer_archivo(estado().ruta_log_file), c.modo_previo != 0 ? "previo\ntexto\n" : "texto\n");
    // Called while the folder still exists; dir is destroyed at the end of this iteration.
    olvidar_archivo_log();
  }
}

TEST(Registro, UnwritableFileFailsAfterStdout) {
  estado().ruta_log_file = "/nonexistent-folder/x.log";
  testing::internal::CaptureStdout();
  try {
    log("texto", 0, true);
    ADD_FAILURE() << "log no falló";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent-folder/x.log"), std::string::npos);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "texto\n");
}
