#include "Calendar.h"

#include <gtest/gtest.h>

namespace {

using qn::calendar::CivilDate;

TEST(Calendar, DayNumbersAndBack) {
  struct Case {
    CivilDate date;
    int64_t days;
    unsigned dayOfWeek;
  } cases[] = {
      {{1970, 1, 1}, 0, 4},           // the epoch, a Thursday
      {{1969, 12, 31}, -1, 3},        // the day before
      {{2000, 2, 29}, 11016, 2},      // a leap day of a 400th year
      {{2024, 3, 1}, 19783, 5},       // after a leap day
      {{1899, 12, 30}, -25569, 6},    // DATE's day zero
      {{1601, 1, 1}, -134774, 1},     // FILETIME's epoch
      {{100, 1, 1}, -683003, 5},      // DATE's first day
      {{9999, 12, 31}, 2932896, 5},   // its last
      {{30827, 12, 31}, 10540167, 5}  // SYSTEMTIME's last year
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date.year);
    EXPECT_EQ(qn::calendar::DaysFromCivil(c.date.year, c.date.month, c.date.day), c.days);
    const CivilDate back = qn::calendar::CivilFromDays(c.days);
    EXPECT_EQ(back.year, c.date.year);
    EXPECT_EQ(back.month, c.date.month);
    EXPECT_EQ(back.day, c.date.day);
    EXPECT_EQ(qn::calendar::DayOfWeek(c.days), c.dayOfWeek);
  }
  // A day past the month's end counts on into the next month.
  EXPECT_EQ(qn::calendar::DaysFromCivil(2023, 2, 31), qn::calendar::DaysFromCivil(2023, 3, 3));
}

TEST(Calendar, DaysInMonth) {
  EXPECT_EQ(qn::calendar::DaysInMonth(2023, 2), 28u);
  EXPECT_EQ(qn::calendar::DaysInMonth(2024, 2), 29u);
  EXPECT_EQ(qn::calendar::DaysInMonth(1900, 2), 28u);
  EXPECT_EQ(qn::calendar::DaysInMonth(2000, 2), 29u);
  EXPECT_EQ(qn::calendar::DaysInMonth(2023, 12), 31u);
  EXPECT_EQ(qn::calendar::DaysInMonth(2023, 0), 0u);
  EXPECT_EQ(qn::calendar::DaysInMonth(2023, 13), 0u);
}

}  // namespace
