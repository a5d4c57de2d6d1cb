// The byte counts as the run pages show them.
#include <gtest/gtest.h>

#include "CRunStatistics.h"

TEST(FormatSize, ChoosesTheUnitByTheCountAndRoundsToTwoDecimals) {
  const struct {
    ULONGLONG bytes;
    const char16_t* shown;
  } cases[] = {
      {0, u"0.00KB"},
      {500, u"0.49KB"},
      {1536, u"1.50KB"},
      {1048575, u"1024.00KB"},
      {1048576, u"1.00MB"},
      {1073741823, u"1024.00MB"},
      {1073741824, u"1.00GB"},
      {5ULL << 40, u"5120.00GB"},
      // The top bit set: still positive.
      {1ULL << 63, u"8589934592.00GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.shown) << c.bytes;
}
