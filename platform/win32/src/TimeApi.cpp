/*
 * Implements the Win32 clock, calendar and time zone calls over POSIX time and the TZ database.
 * FILETIME counts become signed ticks since the Unix epoch for arithmetic and are split into
 * SYSTEMTIME fields at the edges. The current time is CLOCK_REALTIME plus a machine-wide offset
 * kept in a file, unless a test function replaces it. Conversions for the current zone ask the TZ
 * database for an offset, while a different zone given by the caller is evaluated from its own
 * transition rules.
 */
#include "TimeApi.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <mutex>

#include "Calendar.h"
#include "Immortal.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "WideString.h"
#include "QnMutex.h"

namespace qn {
namespace {

constexpr LONGLONG kTicksPerSecond = 10000000;
// The largest FILETIME accepted: with the top bit clear, the value also fits a signed LONGLONG.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

struct Clock {
  qn::Mutex mutex;
  // When set, this replaces the real clock entirely, and the machine's offset is not added.
  std::function<FILETIME()> fake QN_GUARDED_BY(mutex);
  // The machine's offset as last read, for which root and when (monotonic ns).
  bool offsetKnown QN_GUARDED_BY(mutex) = false;
  std::string offsetRoot QN_GUARDED_BY(mutex);
  LONGLONG offsetReadAt QN_GUARDED_BY(mutex) = 0;
  LONGLONG offset QN_GUARDED_BY(mutex) = 0;
};
Clock& TheClock() {
  static Immortal<Clock> clock;
  return clock.get();
}

using calendar::DaysFromCivil;
using calendar::DaysInMonth;

// Signed 100 ns ticks since the Unix epoch.
LONGLONG ToUnixTicks(ULONGLONG ft) { return static_cast<LONGLONG>(ft) - kFileTimeUnixEpochSeconds * kTicksPerSecond; }
ULONGLONG FromUnixTicks(LONGLONG t) { return static_cast<ULONGLONG>(t + kFileTimeUnixEpochSeconds * kTicksPerSecond); }

// Rounds toward negative infinity, where plain division rounds toward zero: FloorDiv(-1, 86400) is
// -1, so a moment before 1970 falls in the right second and day.
LONGLONG FloorDiv(LONGLONG a, LONGLONG b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Flooring to seconds and then to days keeps both remainders non-negative. One tick before the
// epoch gives second -1 with 9999999 ticks left over, then day -1 and second 86399, which is
// 1969-12-31 23:59:59.999.
SYSTEMTIME SystemTimeFromU64(ULONGLONG ft) {
  const LONGLONG ticks = ToUnixTicks(ft);
  const LONGLONG secs = FloorDiv(ticks, kTicksPerSecond);
  const LONGLONG rem = ticks - secs * kTicksPerSecond;
  const LONGLONG days = FloorDiv(secs, 86400);
  const LONGLONG sod = secs - days * 86400;
  const calendar::CivilDate date = calendar::CivilFromDays(days);
  SYSTEMTIME st;
  st.wYear = static_cast<WORD>(date.year);
  st.wMonth = static_cast<WORD>(date.month);
  st.wDay = static_cast<WORD>(date.day);
  st.wDayOfWeek = static_cast<WORD>(calendar::DayOfWeek(days));
  st.wHour = static_cast<WORD>(sod / 3600);
  st.wMinute = static_cast<WORD>(sod / 60 % 60);
  st.wSecond = static_cast<WORD>(sod % 60);
  st.wMilliseconds = static_cast<WORD>(rem / 10000);
  return st;
}

// Fields out of range are refused, not carried over into the next unit. wDayOfWeek is not looked
// at, so callers need not fill it correctly. 30827 is the last year that fits below kMaxFileTime
// as a whole.
bool U64FromSystemTime(const SYSTEMTIME& st, ULONGLONG& ft) {
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  const LONGLONG days = DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  const LONGLONG secs = days * 86400 + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  ft = FromUnixTicks(secs * kTicksPerSecond + st.wMilliseconds * 10000LL);
  return true;
}

// For measuring ages only. The coarse clock is cheap to read and precise enough for the 100 ms
// limits here, and being monotonic it is not disturbed when the wall clock is set.
LONGLONG MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<LONGLONG>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// How long the TZ database is used before the system's zone is looked at
// again (a TZ of the process's own is honoured at once).
constexpr LONGLONG kZoneRecheckNs = 100'000'000;

// The TZ database, and what its last tzset() saw. With TZ unset, tzset()
// looks up /etc/localtime on every call (a path walk and a stat), which was
// most of the cost of each log line's local time.
struct TzDatabase {
  qn::Mutex mutex;
  bool loaded QN_GUARDED_BY(mutex) = false;
  std::string tz QN_GUARDED_BY(mutex);  // "=" and TZ's value; empty when unset
  LONGLONG loadedAt QN_GUARDED_BY(mutex) = 0;
};
TzDatabase& TheTzDatabase() {
  static Immortal<TzDatabase> database;
  return database.get();
}

// Under the database's lock: tzset() when TZ changed, or when the system's
// zone was last looked at long enough ago.
void RefreshZone(TzDatabase& database) QN_REQUIRES(database.mutex) {
  const char* env = std::getenv("TZ");
  // The "=" keeps a TZ that is set but empty apart from one that is unset; the two select
  // different zones.
  std::string tz = env ? std::string("=") + env : std::string();
  const LONGLONG now = MonotonicNs();
  if (database.loaded && tz == database.tz && now - database.loadedAt < kZoneRecheckNs) return;
  tzset();
  database.loaded = true;
  database.tz = std::move(tz);
  database.loadedAt = now;
}

// The UTC offset (seconds) in force at a UTC instant.
long OffsetAt(LONGLONG unixSeconds, bool* isDst = nullptr) {
  TzDatabase& database = TheTzDatabase();
  // localtime_r need not call tzset itself, so the refresh comes first, and the lock keeps another
  // thread here from reloading the zone between the two.
  qn::MutexScope lock(database.mutex);
  RefreshZone(database);
  const time_t t = static_cast<time_t>(unixSeconds);
  tm parts{};
  // On failure the offset counts as zero and isDst is left untouched, so callers set their flag to
  // false beforehand.
  if (!localtime_r(&t, &parts)) return 0;
  if (isDst) *isDst = parts.tm_isdst > 0;
  return parts.tm_gmtoff;
}

LONGLONG UtcTicksToLocal(LONGLONG utcTicks) {
  return utcTicks + OffsetAt(FloorDiv(utcTicks, kTicksPerSecond)) * kTicksPerSecond;
}

// The inverse: the offset of the instant the local time names (in a gap, the
// offset before it; in an overlap, one of the two).
LONGLONG LocalTicksToUtc(LONGLONG localTicks) {
  const LONGLONG local = FloorDiv(localTicks, kTicksPerSecond);
  // Take a zone going from +1 h to +2 h at 01:00 UTC, and the skipped local time 02:30. The inner
  // lookup gives 2 h, so the guess is the offset at 00:30 UTC, 1 h. The check at 01:30 UTC then
  // gives 2 h. As they differ, the last lookup, at 00:30 UTC, settles on 1 h, and the result is
  // 01:30 UTC.
  const long guess = OffsetAt(local - OffsetAt(local));
  long off = OffsetAt(local - guess);
  if (off != guess) off = OffsetAt(local - off);
  return localTicks - static_cast<LONGLONG>(off) * kTicksPerSecond;
}

bool CheckedFileTime(const FILETIME* in, ULONGLONG& v) {
  if (!in) return false;
  v = FileTimeToU64(*in);
  return v <= kMaxFileTime;
}

// A Windows transition rule (month, day of week, week 1..5 with 5 = last) as the
// local date of that year.
bool RuleDate(const SYSTEMTIME& rule, LONGLONG year, SYSTEMTIME& out) {
  if (rule.wMonth < 1 || rule.wMonth > 12) return false;
  out = rule;
  out.wYear = static_cast<WORD>(year);
  // A zero wYear marks the recurring form, in which wDay is a week number. Otherwise wDay is
  // already a day of the month and is kept.
  if (rule.wYear == 0) {
    const unsigned firstDow = calendar::DayOfWeek(DaysFromCivil(year, rule.wMonth, 1));
    // First matching weekday, plus whole weeks. In March 2024, which begins on a Friday (5), the
    // second Sunday is 1 + 2 + 7 = 10. In October 2024, which begins on a Tuesday (2), the last
    // Sunday starts as 1 + 5 + 28 = 34, and the loop below steps it back to 27.
    unsigned day = 1 + (rule.wDayOfWeek + 7 - firstDow) % 7 + (std::max<WORD>(rule.wDay, 1) - 1) * 7;
    while (day > DaysInMonth(year, rule.wMonth)) day -= 7;
    out.wDay = static_cast<WORD>(day);
  }
  out.wDayOfWeek = 0;
  if (out.wDay < 1 || out.wDay > DaysInMonth(year, out.wMonth)) return false;
  return true;
}

// Whether a UTC instant is in daylight time under a zone's own rules.
bool RuleIsDaylight(const TIME_ZONE_INFORMATION& z, ULONGLONG utc) {
  // A zero month in either date means that the zone has no daylight time.
  if (z.StandardDate.wMonth == 0 || z.DaylightDate.wMonth == 0) return false;
  const LONGLONG year = SystemTimeFromU64(utc).wYear;
  SYSTEMTIME dstStart, dstEnd;
  ULONGLONG start, end;
  if (!RuleDate(z.DaylightDate, year, dstStart) || !RuleDate(z.StandardDate, year, dstEnd) ||
      !U64FromSystemTime(dstStart, start) || !U64FromSystemTime(dstEnd, end))
    return false;
  // The start is given in standard time, the end in daylight time.
  start += static_cast<ULONGLONG>(static_cast<LONGLONG>(z.Bias + z.StandardBias) * 60 * kTicksPerSecond);
  // UTC is local time plus the bias: with Bias 300 and DaylightBias -60, an end at 02:00 daylight
  // time is 240 minutes later in UTC, 06:00.
  end += static_cast<ULONGLONG>(static_cast<LONGLONG>(z.Bias + z.DaylightBias) * 60 * kTicksPerSecond);
  if (start < end) return utc >= start && utc < end;
  // Here daylight time spans the new year, so an instant is in it unless it lies from the end up
  // to the next start.
  return !(utc >= end && utc < start);  // southern hemisphere
}

void CopyName(WCHAR (&dst)[32], const char* src) {
  std::memset(dst, 0, sizeof dst);
  const std::u16string name = ToUtf16(src ? src : "");
  // At most 31 characters are copied into the zeroed array, so the name stays terminated.
  name.copy(dst, std::min<size_t>(name.size(), 31));
}

// The rule of a transition at a UTC instant, as a Windows rule in the local
// time that was in force before it.
SYSTEMTIME RuleOf(LONGLONG unixSeconds, long offsetBefore) {
  // With the offset from before the change, a transition at 01:00 UTC in a +1 h zone is written as
  // 02:00, the form that RuleIsDaylight expects.
  SYSTEMTIME st = SystemTimeFromU64(FromUnixTicks((unixSeconds + offsetBefore) * kTicksPerSecond));
  const unsigned week = (st.wDay - 1) / 7 + 1;
  // Day 10 becomes week 2. Day 25 of a 31-day month has no such weekday after it (25 + 7 > 31), so
  // it becomes 5, meaning the last one, even though it is also the fourth.
  const bool last = st.wDay + 7 > static_cast<int>(DaysInMonth(st.wYear, st.wMonth));
  st.wDay = static_cast<WORD>(last ? 5 : week);
  st.wYear = 0;
  st.wMilliseconds = 0;
  return st;
}

// Derives Windows rules by sampling this year's UTC offsets. The result holds rules only if the
// year has both a change into and a change out of daylight time; otherwise it holds the present
// offset alone and the id is UNKNOWN.
DWORD CurrentZone(TIME_ZONE_INFORMATION& z) {
  std::memset(&z, 0, sizeof z);
  FILETIME nowFt;
  GetSystemTimeAsFileTime(&nowFt);
  const LONGLONG now = FloorDiv(ToUnixTicks(FileTimeToU64(nowFt)), kTicksPerSecond);
  const LONGLONG year = SystemTimeFromU64(FileTimeToU64(nowFt)).wYear;
  const LONGLONG yearStart = DaysFromCivil(year, 1, 1) * 86400;
  const LONGLONG yearEnd = DaysFromCivil(year + 1, 1, 1) * 86400;

  bool nowDst = false;
  const long nowOffset = OffsetAt(now, &nowDst);
  {
    // tzname is process-wide and rewritten by tzset, so it is read under the same lock. The
    // OffsetAt call above has already loaded the zone.
    qn::MutexScope lock(TheTzDatabase().mutex);
    CopyName(z.StandardName, tzname[0]);
    CopyName(z.DaylightName, tzname[1]);
  }
  // Find this year's transitions day by day, then to the second.
  bool haveStd = false, haveDst = false;
  long stdOffset = nowOffset, dstOffset = nowOffset;
  SYSTEMTIME toDst{}, toStd{};
  long prev = OffsetAt(yearStart);
  for (LONGLONG t = yearStart + 86400; t <= yearEnd && !(haveStd && haveDst); t += 86400) {
    const long cur = OffsetAt(t);
    if (cur == prev) continue;
    LONGLONG lo = t - 86400, hi = t;  // offset(lo) == prev, offset(hi) == cur
    // Halving the day takes about 17 lookups and leaves hi as the first second with the new
    // offset.
    while (hi - lo > 1) {
      const LONGLONG mid = lo + (hi - lo) / 2;
      (OffsetAt(mid) == prev ? lo : hi) = mid;
    }
    // The daylight flag just after the change tells its direction, and so which of cur and prev is
    // the standard offset.
    bool dst = false;
    OffsetAt(hi, &dst);
    if (dst && !haveDst) {
      haveDst = true;
      dstOffset = cur;
      stdOffset = prev;
      toDst = RuleOf(hi, prev);
    } else if (!dst && !haveStd) {
      haveStd = true;
      stdOffset = cur;
      dstOffset = prev;
      toStd = RuleOf(hi, prev);
    }
    prev = cur;
  }
  if (!(haveStd && haveDst)) {
    // The Windows bias is in minutes and has the opposite sign to tm_gmtoff: an offset of +3600
    // seconds gives -60.
    z.Bias = -nowOffset / 60;
    return TIME_ZONE_ID_UNKNOWN;
  }
  z.Bias = -stdOffset / 60;
  z.StandardBias = 0;
  // Relative to Bias: standard 3600 and daylight 7200 give -60.
  z.DaylightBias = -(dstOffset - stdOffset) / 60;
  z.StandardDate = toStd;
  z.DaylightDate = toDst;
  return nowDst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

// The derivation scans a year of the TZ database; the logger asks for every
// line, so the rules are kept per TZ setting and year.
DWORD CachedCurrentZone(TIME_ZONE_INFORMATION& z) {
  struct Entry {
    std::string tz;
    // No real year is -1, so the first call cannot match and derives the rules.
    LONGLONG year = -1;
    TIME_ZONE_INFORMATION info;
    DWORD id = TIME_ZONE_ID_INVALID;
  };
  static Immortal<qn::Mutex> mutexStorage;
  static Immortal<Entry> cacheStorage;
  qn::Mutex& mutex = mutexStorage.get();
  Entry& cache = cacheStorage.get();
  FILETIME nowFt;
  GetSystemTimeAsFileTime(&nowFt);
  const LONGLONG now = FloorDiv(ToUnixTicks(FileTimeToU64(nowFt)), kTicksPerSecond);
  const LONGLONG year = SystemTimeFromU64(FileTimeToU64(nowFt)).wYear;
  const char* env = std::getenv("TZ");
  const std::string tz = env ? std::string("=") + env : std::string();
  {
    // OffsetAt takes the TZ database's lock while this one is held, so code holding that lock must
    // not call in here.
    qn::MutexScope lock(mutex);
    if (cache.year == year && cache.tz == tz) {
      z = cache.info;
      // Without daylight rules the id holds all year. Otherwise it is worked out anew below, since
      // the rules stay valid while daylight time comes and goes.
      if (cache.id == TIME_ZONE_ID_UNKNOWN) return cache.id;
      bool dst = false;
      OffsetAt(now, &dst);
      return dst ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
    }
  }
  // No cache lock is held during the scan, so two threads may both derive the rules; the later
  // store simply replaces the earlier one.
  const DWORD id = CurrentZone(z);
  qn::MutexScope lock(mutex);
  cache.tz = tz;
  cache.year = year;
  cache.info = z;
  cache.id = id;
  return id;
}

bool IsCurrentZone(const TIME_ZONE_INFORMATION* z) {
  // A null zone stands for the current one, as the Win32 conversion calls define it.
  if (!z) return true;
  TIME_ZONE_INFORMATION current;
  CachedCurrentZone(current);
  // Byte for byte, so the characters after each name's terminator count too. A zone that differs
  // at all goes through its own rules and not through the TZ database.
  return std::memcmp(&current, z, sizeof current) == 0;
}

constexpr const char* kOffsetFile = "clock-offset";
// How long a process uses the offset it read before it looks again.
constexpr LONGLONG kOffsetRecheckNs = 100'000'000;

// The value of TARVEL_ROOT, which names the machine (empty: the default one).
std::string RootName() { return MachineRootVariable(); }

LONGLONG ReadOffsetFile() {
  std::ifstream file(GetMachineRoot() / kOffsetFile);
  LONGLONG ticks = 0;
  // A missing or unreadable number means no offset.
  if (!(file >> ticks)) return 0;
  return ticks;
}

// Under the clock's lock.
LONGLONG CurrentOffset(Clock& clock) QN_REQUIRES(clock.mutex) {
  const LONGLONG now = MonotonicNs();
  std::string root = RootName();
  // The file is read again when nothing is cached, when the root now names a different machine, or
  // when the value is 100 ms old.
  if (!clock.offsetKnown || root != clock.offsetRoot || now - clock.offsetReadAt >= kOffsetRecheckNs) {
    clock.offset = ReadOffsetFile();
    clock.offsetRoot = std::move(root);
    clock.offsetReadAt = now;
    clock.offsetKnown = true;
  }
  return clock.offset;
}

}  // namespace

// Stores the offset for all processes that share the machine root. This process drops its cached
// value at once; others notice at their next recheck. Failures to remove or rename are not
// reported.
void SetMachineClockOffset(LONGLONG ticks) {
  const std::filesystem::path file = GetMachineRoot() / kOffsetFile;
  std::error_code ignored;
  // No file and an offset of zero read the same, so zero just removes the file.
  if (ticks == 0) {
    std::filesystem::remove(file, ignored);
  } else {
    // Written aside and renamed, so that no process reads half a number.
    const std::filesystem::path aside = file.string() + "." + std::to_string(getpid());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the rename.
    std::ofstream(aside, std::ios::trunc) << ticks << '\n';
    std::filesystem::rename(aside, file, ignored);
  }
  Clock& clock = TheClock();
  qn::MutexScope lock(clock.mutex);
  clock.offsetKnown = false;
}

LONGLONG GetMachineClockOffset() {
  Clock& clock = TheClock();
  qn::MutexScope lock(clock.mutex);
  return CurrentOffset(clock);
}

// An empty function brings the real clock back.
void SetSystemClockForTesting(std::function<FILETIME()> clock) {
  Clock& state = TheClock();
  qn::MutexScope lock(state.mutex);
  state.fake = std::move(clock);
}

}  // namespace qn

using qn::FileTimeToU64;
using qn::U64ToFileTime;

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (!lpSystemTimeAsFileTime) return;
  std::function<FILETIME()> fake;
  LONGLONG offset = 0;
  {
    qn::Clock& clock = qn::TheClock();
    qn::MutexScope lock(clock.mutex);
    // Copied so that it runs after the lock is released; a test clock that itself asks for the
    // time would otherwise block on this mutex.
    fake = clock.fake;
    if (!fake) offset = qn::CurrentOffset(clock);
  }
  if (fake) {
    *lpSystemTimeAsFileTime = fake();
    return;
  }
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  *lpSystemTimeAsFileTime = U64ToFileTime(
      qn::FromUnixTicks(static_cast<LONGLONG>(ts.tv_sec) * qn::kTicksPerSecond + ts.tv_nsec / 100 + offset));
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  *lpSystemTime = qn::SystemTimeFromU64(FileTimeToU64(ft));
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  FILETIME ft, local;
  GetSystemTimeAsFileTime(&ft);
  FileTimeToLocalFileTime(&ft, &local);
  *lpSystemTime = qn::SystemTimeFromU64(FileTimeToU64(local));
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  ULONGLONG v;
  if (!lpSystemTime || !lpFileTime || !qn::U64FromSystemTime(*lpSystemTime, v)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFileTime = U64ToFileTime(v);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  ULONGLONG v;
  if (!lpSystemTime || !qn::CheckedFileTime(lpFileTime, v)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpSystemTime = qn::SystemTimeFromU64(v);
  return TRUE;
}

DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation) {
  if (!lpTimeZoneInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return TIME_ZONE_ID_INVALID;
  }
  return qn::CachedCurrentZone(*lpTimeZoneInformation);
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  ULONGLONG v;
  if (!lpLocalFileTime || !qn::CheckedFileTime(lpFileTime, v)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Near 1601 a negative offset could take the result below FILETIME zero, where the unsigned
  // value would wrap to a huge one, so it is clamped to zero.
  const LONGLONG local = qn::UtcTicksToLocal(qn::ToUnixTicks(v));
  *lpLocalFileTime = U64ToFileTime(qn::FromUnixTicks(std::max<LONGLONG>(local, qn::ToUnixTicks(0))));
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  ULONGLONG v;
  if (!lpFileTime || !qn::CheckedFileTime(lpLocalFileTime, v)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const LONGLONG utc = qn::LocalTicksToUtc(qn::ToUnixTicks(v));
  *lpFileTime = U64ToFileTime(qn::FromUnixTicks(std::max<LONGLONG>(utc, qn::ToUnixTicks(0))));
  return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                     const SYSTEMTIME* lpUniversalTime, LPSYSTEMTIME lpLocalTime) {
  ULONGLONG utc;
  if (!lpUniversalTime || !lpLocalTime || !qn::U64FromSystemTime(*lpUniversalTime, utc)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG local;
  if (qn::IsCurrentZone(lpTimeZoneInformation)) {
    local = qn::UtcTicksToLocal(qn::ToUnixTicks(utc));
  } else {
    const auto& z = *lpTimeZoneInformation;
    // The bias is chosen from the UTC instant, which is never ambiguous, and subtracted to reach
    // local time.
    const LONG bias = z.Bias + (qn::RuleIsDaylight(z, utc) ? z.DaylightBias : z.StandardBias);
    local = qn::ToUnixTicks(utc) - static_cast<LONGLONG>(bias) * 60 * qn::kTicksPerSecond;
  }
  const ULONGLONG v = qn::FromUnixTicks(local);
  // Out of range is an error here, where the FILETIME conversions clamp. The lower bound is tested
  // on the signed value, because the unsigned one has already wrapped.
  if (local < qn::ToUnixTicks(0) || v > qn::kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpLocalTime = qn::SystemTimeFromU64(v);
  return TRUE;
}

BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation, const SYSTEMTIME* lpLocalTime,
                                     LPSYSTEMTIME lpUniversalTime) {
  ULONGLONG local;
  if (!lpLocalTime || !lpUniversalTime || !qn::U64FromSystemTime(*lpLocalTime, local)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  LONGLONG utc;
  if (qn::IsCurrentZone(lpTimeZoneInformation)) {
    utc = qn::LocalTicksToUtc(qn::ToUnixTicks(local));
  } else {
    const auto& z = *lpTimeZoneInformation;
    const LONGLONG l = qn::ToUnixTicks(local);
    const LONGLONG asStandard = l + static_cast<LONGLONG>(z.Bias + z.StandardBias) * 60 * qn::kTicksPerSecond;
    const LONGLONG asDaylight = l + static_cast<LONGLONG>(z.Bias + z.DaylightBias) * 60 * qn::kTicksPerSecond;
    // Daylight time is taken only if both readings fall in it. With Bias 300, DaylightBias -60 and
    // an end at 06:00 UTC, the repeated local time 01:30 reads as 06:30 or 05:30 UTC; the first is
    // past the end, so standard time wins. A local time skipped in spring is read as standard too.
    utc = asStandard;
    if (qn::RuleIsDaylight(z, qn::FromUnixTicks(asStandard)) && qn::RuleIsDaylight(z, qn::FromUnixTicks(asDaylight)))
      utc = asDaylight;
  }
  const ULONGLONG v = qn::FromUnixTicks(utc);
  if (utc < qn::ToUnixTicks(0) || v > qn::kMaxFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpUniversalTime = qn::SystemTimeFromU64(v);
  return TRUE;
}
