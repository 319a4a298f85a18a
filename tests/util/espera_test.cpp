// The one wait: a condition asked again after each pause, bounded by a deadline or by tries, and
// each answer to a signal, against real signals sent to this process.
#include "util/espera.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "util/descriptor.h"
#include "util/senales.h"

using namespace sanabase;
using namespace std::chrono_literals;

namespace {

using Reloj = std::chrono::steady_clock;

// A condition that holds from its `hasta`-th try on (never when 0), and keeps when it was asked.
struct Condicion {
  explicit Condicion(int desde = 0) : hasta(desde) {}
  int hasta;
  std::vector<Reloj::time_point> veces;
  std::function<bool()> funcion() {
    return [this] {
      veces.push_back(Reloj::now());
      return hasta > 0 && static_cast<int>(veces.size()) >= hasta;
    };
  }
};

TEST(Espera, TheConditionIsAskedAfterEachPauseUntilItHolds) {
  Condicion c(3);
  EXPECT_EQ(esperar(c.funcion(), {.hasta = Reloj::now() + 60s, .pausa = 50ms}), FinEspera::cumplida);
  ASSERT_EQ(c.veces.size(), 3u);
  EXPECT_GE(c.veces[1] - c.veces[0], 50ms);
  EXPECT_GE(c.veces[2] - c.veces[1], 50ms);
}

TEST(Espera, TheDeadlineCutsTheLastPauseShortAndEndsTheWait) {
  Condicion c;
  const auto inicio = Reloj::now();
  EXPECT_EQ(esperar(c.funcion(), {.hasta = inicio + 300ms, .pausa = 60s}), FinEspera::vencida);
  // Once at the start and once more when the deadline came, not after a whole pause.
  ASSERT_EQ(c.veces.size(), 2u);
  EXPECT_GE(c.veces[1] - inicio, 300ms);
  EXPECT_LT(c.veces[1] - inicio, 30s);
}

TEST(Espera, TheTriesBoundTheWaitWithNoPauseAfterTheLast) {
  Condicion c;
  EXPECT_EQ(esperar(c.funcion(), {.pausa = 20ms, .intentos = 3}), FinEspera::vencida);
  EXPECT_EQ(c.veces.size(), 3u);
  Condicion una(1);
  EXPECT_EQ(esperar(una.funcion(), {.pausa = 60s, .intentos = 1}), FinEspera::cumplida);
  EXPECT_EQ(una.veces.size(), 1u);
}

// Received signals are process-wide; every test starts with none.
class EsperaConSenal : public testing::Test {
 protected:
  void SetUp() override { instalar_manejadores_senales(); }
  void TearDown() override { esperar_senal(); }
  // SIGTERM to this process from another thread, as a user would send it, once the wait has begun.
  void senal_en(std::chrono::milliseconds espera) {
    hilo_ = std::thread([=] {
      std::this_thread::sleep_for(espera);
      ::kill(::getpid(), SIGTERM);
    });
  }
  void esperar_senal() {
    if (hilo_.joinable()) hilo_.join();
  }

 private:
  std::thread hilo_;
};

TEST_F(EsperaConSenal, EachAnswerToASignalThatArrivesDuringThePause) {
  struct Caso {
    const char* nombre;
    AnteSenal ante_senal;
    bool sin_interrupciones;
    // nullopt: Interrupcion.
    std::optional<FinEspera> fin;
  };
  for (const Caso& caso : {
           Caso{"interrumpir", AnteSenal::interrumpir, false, std::nullopt},
           Caso{"terminar", AnteSenal::terminar, false, FinEspera::interrumpida},
           Caso{"terminar, también en la limpieza", AnteSenal::terminar, true, FinEspera::interrumpida},
           Caso{"interrumpir en la limpieza", AnteSenal::interrumpir, true, FinEspera::vencida},
           Caso{"seguir", AnteSenal::seguir, false, FinEspera::vencida},
       }) {
    SCOPED_TRACE(caso.nombre);
    olvidar_senal_recibida();
    std::optional<SinInterrupciones> guarda;
    if (caso.sin_interrupciones) guarda.emplace();
    // A wait the signal does not end runs to a short deadline; one it ends, it wakes long before
    // its deadline or its pause would.
    const bool acaba_antes = caso.fin != FinEspera::vencida;
    const auto inicio = Reloj::now();
    const Espera espera{
        .hasta = inicio + (acaba_antes ? 60s : 700ms), .pausa = 60s, .ante_senal = caso.ante_senal};
    Condicion c;
    senal_en(100ms);
    std::optional<FinEspera> fin;
    try {
      fin = esperar(c.funcion(), espera);
    } catch (const Interrupcion& e) {
      EXPECT_EQ(e.senal(), SIGTERM);
    }
    esperar_senal();
    const auto duro = Reloj::now() - inicio;
    EXPECT_EQ(fin, caso.fin);
    EXPECT_EQ(senal_recibida(), SIGTERM);
    if (acaba_antes) {
      EXPECT_EQ(c.veces.size(), 1u);
      EXPECT_LT(duro, 30s);
    } else {
      EXPECT_EQ(c.veces.size(), 2u);
      EXPECT_GE(duro, 700ms);
    }
  }
}

// The mail of a run that a signal ends must still be tried once, and a tool started under one
// must be stopped by its own runner: a signal already received is answered at the first pause.
TEST_F(EsperaConSenal, ASignalReceivedBeforeTheWaitLetsTheFirstTryRun) {
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(senal_recibida(), SIGTERM);
  Condicion c;
  EXPECT_EQ(esperar(c.funcion(), {.pausa = 60s, .ante_senal = AnteSenal::terminar}), FinEspera::interrumpida);
  EXPECT_EQ(c.veces.size(), 1u);
  Condicion otra;
  EXPECT_THROW(esperar(otra.funcion(), {.pausa = 60s}), Interrupcion);
  EXPECT_EQ(otra.veces.size(), 1u);
}

TEST_F(EsperaConSenal, ADescriptorOrASignalEndsTheWaitOnDescriptors) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  Fd lectura(fds[0]), escritura(fds[1]);
  pollfd p{lectura.get(), POLLIN, 0};
  EXPECT_EQ(esperar_descriptores({&p, 1}, 50, AnteSenal::interrumpir, "esperar"), FinEspera::vencida);
  EXPECT_EQ(p.revents, 0);
  ASSERT_EQ(::write(escritura.get(), "x", 1), 1);
  EXPECT_EQ(esperar_descriptores({&p, 1}, -1, AnteSenal::interrumpir, "esperar"), FinEspera::cumplida);
  EXPECT_EQ(p.revents, POLLIN);
  char byte;
  ASSERT_EQ(::read(lectura.get(), &byte, 1), 1);

  // No limit: only the signal can end it.
  senal_en(100ms);
  EXPECT_EQ(esperar_descriptores({&p, 1}, -1, AnteSenal::terminar, "esperar"), FinEspera::interrumpida);
  EXPECT_EQ(p.revents, 0);
  EXPECT_THROW(esperar_descriptores({&p, 1}, -1, AnteSenal::interrumpir, "esperar"), Interrupcion);
}

}  // namespace
