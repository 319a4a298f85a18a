// The history kept in memory for a run: what a read gives while the run lives against what a read
// of the file gives, through appends, rewrites and a failed append; and no memory outside a run.
#include "respaldos/historial_de_la_corrida.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <optional>

#include "respaldos/historial.h"
#include "suite_pura.h"
#include "test_util.h"

using namespace sanabase;

namespace {

RegistroHistorial registro(const std::string& empresa, std::int64_t fin) {
  RegistroHistorial r;
  r.empresa = empresa;
  r.inicio = fin - 60;
  r.fin = fin;
  r.resultado = "correcto";
  r.pasos = {{"respaldo", 1.5}, {"restauracion", 2.25}};
  r.duracion = 4.125;
  r.tamano_antes = 1000;
  r.respaldo = {"/datos/Respaldos/" + empresa + "_MANTENIMIENTO.fbk", std::string(64, 'a'), "", fin};
  return r;
}

// Records compared field by field through their lines.
std::vector<std::string> lineas(const std::vector<RegistroHistorial>& registros) {
  std::vector<std::string> r;
  for (const RegistroHistorial& x : registros) r.push_back(linea_historial(x));
  return r;
}

std::string ruta_en(const CarpetaTemporal& dir) {
  return dir.ruta() + "/" + NOMBRE_HISTORIAL;
}

// Writes stop at the file's present size: the next append fails with EFBIG, after a part of it may
// have gone in.
class SinCrecer {
 public:
  explicit SinCrecer(const std::string& ruta) : senal_(std::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &antes_);
    struct stat info;
    ::stat(ruta.c_str(), &info);
    const struct rlimit tope = {static_cast<rlim_t>(info.st_size) + 10, antes_.rlim_max};
    ok_ = ::setrlimit(RLIMIT_FSIZE, &tope) == 0;
  }
  ~SinCrecer() {
    ::setrlimit(RLIMIT_FSIZE, &antes_);
    std::signal(SIGXFSZ, senal_);
  }
  bool ok() const { return ok_; }

 private:
  void (*senal_)(int);
  struct rlimit antes_;
  bool ok_ = false;
};

SUITE_PURA(HistorialDeLaCorrida);

TEST(HistorialDeLaCorrida, ReadsComeFromMemoryAndFollowTheRunsAppends) {
  CarpetaTemporal dir;
  // Two records and a last one cut short: the next record goes on a line of its own.
  escribir_archivo(ruta_en(dir), linea_historial(registro("ACME", 100)) +
                                     linea_historial(registro("BETA", 200)) + "{\"empresa\":\"GAM");
  std::optional<HistorialDeLaCorrida> corrida(std::in_place);
  ASSERT_EQ(leer_historial(dir.ruta()).size(), 2u);

  anotar_historial(dir.ruta(), registro("Año \"raro\"", 300));
  RegistroHistorial sin_opcionales;
  sin_opcionales.empresa = "DELTA";
  sin_opcionales.inicio = sin_opcionales.fin = 400;
  sin_opcionales.resultado = RESULTADO_NO_INICIADO;
  anotar_historial(dir.ruta(), sin_opcionales);
  const std::vector<RegistroHistorial> en_la_corrida = leer_historial(dir.ruta());
  ASSERT_EQ(en_la_corrida.size(), 4u);
  EXPECT_EQ(en_la_corrida[2].empresa, "Año \"raro\"");
  EXPECT_EQ(en_la_corrida[3].empresa, "DELTA");

  // Memory, not the file: another writer's change is not seen while the run lives...
  const std::string archivo = leer_archivo(ruta_en(dir));
  escribir_archivo(ruta_en(dir), linea_historial(registro("OTRA", 999)));
  EXPECT_EQ(lineas(leer_historial(dir.ruta())), lineas(en_la_corrida));
  escribir_archivo(ruta_en(dir), archivo);

  // ...and what it held is what the file gives once the run is over.
  corrida.reset();
  EXPECT_EQ(lineas(leer_historial(dir.ruta())), lineas(en_la_corrida));
}

// After a rewrite or a failed append the file, not memory, says what the history holds. Each case
// leaves the file other than memory would make it if memory were kept.
TEST(HistorialDeLaCorrida, ARewriteOrAFailedAppendIsReadAgainFromTheFile) {
  struct Caso {
    const char* que;
    std::function<void(const CarpetaTemporal&)> antes;  // after the run's first read, before the append
    bool falla;
  };
  const std::vector<Caso> casos = {
      {"too large: the newest half is kept",
       [](const CarpetaTemporal& dir) {
         std::string lleno;
         for (std::int64_t n = 0; lleno.size() < LIMITE_HISTORIAL - 100; ++n)
           lleno += linea_historial(registro("C", 1000 + n));
         escribir_archivo(ruta_en(dir), lleno);
       },
       false},
      {"writable by others: written anew",
       [](const CarpetaTemporal& dir) {
         escribir_archivo(ruta_en(dir), linea_historial(registro("OTRA", 50)));
         ASSERT_EQ(::chmod(ruta_en(dir).c_str(), 0666), 0);
       },
       false},
      {"the write fails and is taken back",
       [](const CarpetaTemporal& dir) {
         escribir_archivo(ruta_en(dir), linea_historial(registro("OTRA", 50)));
       },
       true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.que);
    CarpetaTemporal dir;
    escribir_archivo(ruta_en(dir), linea_historial(registro("ACME", 100)));
    std::optional<HistorialDeLaCorrida> corrida(std::in_place);
    ASSERT_EQ(leer_historial(dir.ruta()).size(), 1u);
    c.antes(dir);
    if (c.falla) {
      SinCrecer sin_crecer(ruta_en(dir));
      ASSERT_TRUE(sin_crecer.ok());
      EXPECT_TRUE(contiene(fallo_de([&] { anotar_historial(dir.ruta(), registro("D", 5000)); }),
                           "No fue posible escribir en el historial de mantenimiento " + ruta_en(dir)));
    } else {
      anotar_historial(dir.ruta(), registro("D", 5000));
    }
    const std::vector<RegistroHistorial> en_la_corrida = leer_historial(dir.ruta());
    corrida.reset();
    const std::vector<RegistroHistorial> del_archivo = leer_historial(dir.ruta());
    EXPECT_EQ(lineas(en_la_corrida), lineas(del_archivo));
    ASSERT_FALSE(del_archivo.empty());
    EXPECT_EQ(del_archivo.back().empresa, c.falla ? "OTRA" : "D");
  }
}

TEST(HistorialDeLaCorrida, WithoutARunEveryReadGoesToTheFile) {
  CarpetaTemporal dir;
  anotar_historial(dir.ruta(), registro("ACME", 100));
  ASSERT_EQ(leer_historial(dir.ruta()).size(), 1u);
  escribir_archivo(ruta_en(dir),
                   linea_historial(registro("OTRA", 50)) + linea_historial(registro("BETA", 60)));
  const std::vector<RegistroHistorial> leidos = leer_historial(dir.ruta());
  ASSERT_EQ(leidos.size(), 2u);
  EXPECT_EQ(leidos[0].empresa, "OTRA");

  // Nor does a run that ended leave its memory behind, for reads after it or for the next run.
  {
    const HistorialDeLaCorrida corrida;
    ASSERT_EQ(leer_historial(dir.ruta()).size(), 2u);
  }
  escribir_archivo(ruta_en(dir), linea_historial(registro("GAMMA", 70)));
  ASSERT_EQ(leer_historial(dir.ruta()).size(), 1u);
  const HistorialDeLaCorrida siguiente;
  const std::vector<RegistroHistorial> en_la_siguiente = leer_historial(dir.ruta());
  ASSERT_EQ(en_la_siguiente.size(), 1u);
  EXPECT_EQ(en_la_siguiente[0].empresa, "GAMMA");
}

}  // namespace
