/*
 * Converts between civil dates and a signed count of days, where day 0 is 1970-01-01, leaving the
 * calendar rules to <chrono>.
 */
#include "Calendar.h"

#include <chrono>

namespace qn::calendar {

namespace chr = std::chrono;

namespace {

chr::sys_days Day(int64_t days) { return chr::sys_days{chr::days{days}}; }

}  // namespace

int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // Past the month's end, <chrono> counts on from its first day.
  const chr::year_month_day first{chr::year{static_cast<int>(year)}, chr::month{month}, chr::day{1}};
  // February 30, 2023 is February 1 plus 29 days, so March 2; day 0 gives the last day of the
  // month before.
  return (chr::sys_days{first} + chr::days{static_cast<int64_t>(day) - 1}).time_since_epoch().count();
}

CivilDate CivilFromDays(int64_t days) {
  const chr::year_month_day date{Day(days)};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())};
}

unsigned DaysInMonth(int64_t year, unsigned month) {
  if (month < 1 || month > 12) return 0;
  const chr::year_month_day_last last{chr::year{static_cast<int>(year)}, chr::month_day_last{chr::month{month}}};
  return static_cast<unsigned>(last.day());
}

// Sunday is 0 and Saturday 6; day 0, a Thursday, gives 4.
unsigned DayOfWeek(int64_t days) { return chr::weekday{Day(days)}.c_encoding(); }

}  // namespace qn::calendar
