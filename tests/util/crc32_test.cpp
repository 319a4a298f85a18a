#include "util/crc32.h"

#include <gtest/gtest.h>

// The check value of the CRC-32 that zlib and gzip use: another polynomial or reflection differs.
TEST(Crc32, MatchesTheStandardCheckValue) {
  EXPECT_EQ(sanabase::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(sanabase::crc32(""), 0u);
}
