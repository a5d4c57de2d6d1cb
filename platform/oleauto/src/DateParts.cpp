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

// Civil-from-days and days-from-civil over 400-year eras, valid for any year.
CivilDate CivilFromDay(int64_t day) {
  const int64_t z = day - kEpochShift + 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  CivilDate c;
  c.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  return c;
}

int64_t DayFromCivil(int64_t year, unsigned month, unsigned day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 + kEpochShift;
}

unsigned DaysInMonth(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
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
