// DATE <-> SYSTEMTIME and DATE <-> FILETIME, at whole seconds.
#include "DateParts.h"
#include "OleAuto.h"

using qn::oleaut::CivilFromDay;
using qn::oleaut::DateMoment;
using qn::oleaut::DayFromCivil;
using qn::oleaut::kSecondsPerDay;

namespace {

// A FILETIME tick is 100 ns, which gives ten million of them per second.
constexpr int64_t kTicksPerSecond = 10'000'000;
// FILETIME counts from 1601-01-01.
const int64_t kFileTimeEpochDay = DayFromCivil(1601, 1, 1);

}  // namespace

INT SystemTimeToVariantTime(const SYSTEMTIME* lpSystemTime, double* pvtime) {
  if (lpSystemTime == nullptr || pvtime == nullptr) return FALSE;
  const SYSTEMTIME& st = *lpSystemTime;
  // The month is tested before DaysInMonth uses it, because || stops at the first failure. The
  // fields are unsigned, so the time parts need only an upper limit. wDayOfWeek is not looked at.
  if (st.wYear < 100 || st.wYear > 9999 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > qn::calendar::DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return FALSE;
  DateMoment m;
  m.day = DayFromCivil(st.wYear, st.wMonth, st.wDay);
  // Milliseconds round to the nearest second, so 23:59:59.500 gives 86400, one past the last
  // second of the day.
  m.second = st.wHour * 3600 + st.wMinute * 60 + st.wSecond + (st.wMilliseconds >= 500 ? 1 : 0);
  if (m.second == kSecondsPerDay) {
    ++m.day;
    m.second = 0;
  }
  // Tested after the carry, because rounding can move 9999-12-31 23:59:59.500 into a year that the
  // field checks above never saw.
  if (!qn::oleaut::MomentInRange(m)) return FALSE;
  *pvtime = qn::oleaut::MomentToDate(m);
  return TRUE;
}

INT VariantTimeToSystemTime(double vtime, SYSTEMTIME* lpSystemTime) {
  if (lpSystemTime == nullptr) return FALSE;
  DateMoment m;
  if (!qn::oleaut::DateToMoment(vtime, &m)) return FALSE;
  const auto civil = CivilFromDay(m.day);
  // Built locally so that the caller's struct is written only on success; zero-initialising leaves
  // wMilliseconds at 0.
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(civil.year);
  st.wMonth = static_cast<WORD>(civil.month);
  st.wDay = static_cast<WORD>(civil.day);
  // Day zero, 1899-12-30, was a Saturday.
  st.wDayOfWeek = static_cast<WORD>(((m.day + 6) % 7 + 7) % 7);
  st.wHour = static_cast<WORD>(m.second / 3600);
  st.wMinute = static_cast<WORD>(m.second / 60 % 60);
  st.wSecond = static_cast<WORD>(m.second % 60);
  *lpSystemTime = st;
  return TRUE;
}

namespace qn {

bool DateToFileTime(DATE date, FILETIME* pft) {
  if (pft == nullptr) return false;
  DateMoment m;
  if (!oleaut::DateToMoment(date, &m)) return false;
  // One day and 5 seconds after the epoch gives 86405. Dates before 1601 come out negative and
  // must be refused before the cast to unsigned.
  const int64_t seconds = (m.day - kFileTimeEpochDay) * kSecondsPerDay + m.second;
  if (seconds < 0) return false;
  const uint64_t ticks = static_cast<uint64_t>(seconds) * kTicksPerSecond;
  pft->dwLowDateTime = static_cast<DWORD>(ticks);
  pft->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return true;
}

bool FileTimeToDate(const FILETIME& ft, DATE* pdate) {
  if (pdate == nullptr) return false;
  const uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
  if (ticks > static_cast<uint64_t>(INT64_MAX)) return false;  // Windows' limit for FILETIMEs
  // Adding half a second makes the division round to nearest: 15,000,000 ticks become 25,000,000 /
  // 10,000,000 = 2. The limit above keeps the sum from overflowing.
  const int64_t seconds = static_cast<int64_t>((ticks + kTicksPerSecond / 2) / kTicksPerSecond);
  DateMoment m;
  // seconds cannot be negative here, so the remainder is a valid second of the day, 0 to 86399.
  m.day = seconds / kSecondsPerDay + kFileTimeEpochDay;
  m.second = static_cast<int32_t>(seconds % kSecondsPerDay);
  if (!oleaut::MomentInRange(m)) return false;
  *pdate = oleaut::MomentToDate(m);
  return true;
}

}  // namespace qn
