// Every test starts from the state of a new process, whatever the test before it left behind.

#include <gtest/gtest.h>

#include "programa/reinicio.h"

namespace {

class ReinicioAntesDeCadaPrueba : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { sanabase::reiniciar_proceso(); }
};

// Registered before main runs: the listener list belongs to the one UnitTest instance.
const bool registrado = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ReinicioAntesDeCadaPrueba);
  return true;
}();

}  // namespace
