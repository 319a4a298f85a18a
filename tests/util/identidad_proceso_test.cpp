/*
 * Checks how a process is told apart by pid and start time together.
 */
#include "util/identidad_proceso.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

using namespace sanabase;

TEST(IdentidadProceso, StartTimeSurvivesOddCommandNamesAndTellsReusedPids) {
  // The name ends at the last ")". After it, "S" is the first field and 777 the twentieth; a line
  // with fewer fields gives "".
  EXPECT_EQ(inicio_en_stat("12 (a) b) c) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 777 19 20"), "777");
  EXPECT_EQ(inicio_en_stat("12 (gbak) S 1 2 3"), "");
  EXPECT_EQ(inicio_en_stat("sin paréntesis"), "");
  const std::string yo = identificar_proceso(::getpid());
  EXPECT_TRUE(proceso_vivo(yo));
  EXPECT_FALSE(proceso_vivo(std::to_string(::getpid()) + " 1"));  // same pid, another start
  EXPECT_FALSE(proceso_vivo("x 1"));
  EXPECT_FALSE(proceso_vivo(""));
}
