// DATE arithmetic shared by the DATE conversions: a DATE as a day number and a
// second of that day, counted from DATE's day zero.
#pragma once

#include <cstdint>

#include "Calendar.h"
#include "OleTypes.h"

namespace qn::oleaut {

// A moment at whole seconds: `day` counts from 1899-12-30 (negative before it),
// `second` is the time of that day, 0..86399.
struct DateMoment {
  int64_t day = 0;
  int32_t second = 0;
};

constexpr int64_t kSecondsPerDay = 86400;

// Rounds to the nearest second; false for a DATE outside the years 100..9999.
bool DateToMoment(DATE date, DateMoment* moment);
DATE MomentToDate(const DateMoment& moment);
// False outside the years 100..9999.
bool MomentInRange(const DateMoment& moment);

// The calendar date of a day number, and back.
calendar::CivilDate CivilFromDay(int64_t day);
int64_t DayFromCivil(int64_t year, unsigned month, unsigned day);

}  // namespace qn::oleaut
