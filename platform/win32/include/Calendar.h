// The proleptic Gregorian calendar, the one every date conversion of the
// platform uses (FILETIME and SYSTEMTIME, OLE DATE, mail dates): day numbers
// count from 1970-01-01, negative before it. Built on <chrono>'s calendar
// types; years from -32767 to 32767.
#pragma once

#include <cstdint>

namespace qn::calendar {

struct CivilDate {
  int64_t year = 0;
  unsigned month = 0;  // 1..12
  unsigned day = 0;    // 1..31
};

// A day past the month's end counts on into the next month.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
CivilDate CivilFromDays(int64_t days);
// 0 for a month outside 1..12.
unsigned DaysInMonth(int64_t year, unsigned month);
// 0 = Sunday .. 6 = Saturday, as SYSTEMTIME::wDayOfWeek.
unsigned DayOfWeek(int64_t days);

}  // namespace qn::calendar
