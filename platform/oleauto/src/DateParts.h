// DATE arithmetic shared by the DATE conversions: a DATE as a day number and a
// second of that day, and the proleptic Gregorian calendar.
#pragma once

#include <cstdint>

#include "OleTypes.h"

namespace qn::oleaut {

// A moment at whole seconds: `day` counts from 1899-12-30 (negative before it),
// `second` is the time of that day, 0..86399.
struct DateMoment {
  int64_t day = 0;
  int32_t second = 0;
};

struct CivilDate {
  int64_t year = 0;
  unsigned month = 0;  // 1..12
  unsigned day = 0;    // 1..31
};

constexpr int64_t kSecondsPerDay = 86400;

// Rounds to the nearest second; false for a DATE outside the years 100..9999.
bool DateToMoment(DATE date, DateMoment* moment);
DATE MomentToDate(const DateMoment& moment);
// False outside the years 100..9999.
bool MomentInRange(const DateMoment& moment);

CivilDate CivilFromDay(int64_t day);
int64_t DayFromCivil(int64_t year, unsigned month, unsigned day);
unsigned DaysInMonth(int64_t year, unsigned month);

}  // namespace qn::oleaut
