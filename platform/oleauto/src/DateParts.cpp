#include "DateParts.h"

#include <cmath>

namespace qn::oleaut {

namespace {

// Days from 1970-01-01 to 1899-12-30, DATE's day zero.
constexpr int64_t kEpochShift = 25569;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

const int64_t kFirstDay = DayFromCivil(100, 1, 1);
const int64_t kLastDay = DayFromCivil(9999, 12, 31);

}  // namespace

calendar::CivilDate CivilFromDay(int64_t day) { return calendar::CivilFromDays(day - kEpochShift); }

int64_t DayFromCivil(int64_t year, unsigned month, unsigned day) {
  return calendar::DaysFromCivil(year, month, day) + kEpochShift;
}

bool MomentInRange(const DateMoment& moment) { return moment.day >= kFirstDay && moment.day <= kLastDay; }

bool DateToMoment(DATE date, DateMoment* moment) {
  // A cheap bound first so the integer arithmetic below cannot overflow.
  if (!std::isfinite(date) || date <= -657435.0 || date >= 2958466.0) return false;
  const double whole = std::trunc(date);
  // Before day zero the integer part counts back while the fraction runs forward.
  const int64_t seconds = std::llround(std::fabs(date - whole) * kSecondsPerDay);
  const int64_t linear = static_cast<int64_t>(whole) * kSecondsPerDay + seconds;
  DateMoment m;
  m.day = FloorDiv(linear, kSecondsPerDay);
  m.second = static_cast<int32_t>(linear - m.day * kSecondsPerDay);
  if (!MomentInRange(m)) return false;
  *moment = m;
  return true;
}

DATE MomentToDate(const DateMoment& moment) {
  const double fraction = static_cast<double>(moment.second) / kSecondsPerDay;
  const double day = static_cast<double>(moment.day);
  return moment.day >= 0 ? day + fraction : day - fraction;
}

}  // namespace qn::oleaut
