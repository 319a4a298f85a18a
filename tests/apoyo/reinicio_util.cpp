// For the tests of util alone: every test starts with no signal received and the settings reloaded.

#include <gtest/gtest.h>

#include "util/ajustes_servicio.h"
#include "util/proceso.h"
#include "util/senales.h"

namespace {

class ReinicioAntesDeCadaPrueba : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override {
    sanabase::olvidar_senal_recibida();
    sanabase::recargar_service_settings();
    sanabase::gracia_terminacion() = sanabase::GRACIA_TERMINACION;
  }
};

const bool registrado = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ReinicioAntesDeCadaPrueba);
  return true;
}();

}  // namespace
