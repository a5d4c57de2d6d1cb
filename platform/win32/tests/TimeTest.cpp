/*
 * Checks the conversions between FILETIME, SYSTEMTIME and local time, the zone data, and the
 * clocks a test can set. Expected values are built with St, turned into ticks with Ft and compared
 * as strings from Text, which makes a failure readable. The zone comes from TZ, and the time from
 * the system clock, moved by an offset per machine root, or from a test clock that replaces both.
 * These settings outlive a single test, so the fixtures reset them in TearDown.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ctime>
#include <string>

#include "LastError.h"
#include "MachineRootFixture.h"
#include "TimeApi.h"

namespace {

// Zone rules as POSIX TZ strings, so the tests do not depend on installed zone files.
constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
// The POSIX sign counts hours west of UTC, so 5 is UTC-5 and Berlin's -1 is UTC+1. M3.2.0 means
// month 3, second week, Sunday; week 5 means the last one. The change is at 02:00 local time
// unless a /hour follows.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";
// Daylight saving runs from October to April here, across the turn of the year.
constexpr const char* kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";

// Takes the values unchecked, so that invalid dates can be built too. The day of the week stays 0,
// since SystemTimeToFileTime ignores it.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

// The day of the week is not printed, so tests that care compare it separately.
std::string Text(const SYSTEMTIME& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
  return buf;
}

// If the conversion fails, the test is marked as failed and the result is 0.
FILETIME Ft(const SYSTEMTIME& st) {
  FILETIME ft{};
  EXPECT_TRUE(SystemTimeToFileTime(&st, &ft));
  return ft;
}

// Fixes TZ and the clock for a test and restores both.
class TimeZoneTest : public ::testing::Test {
 protected:
  // Whether TZ was set at all is kept apart from its value, because an empty TZ is not the same as
  // none.
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    m_hadTz = tz != nullptr;
    if (tz) m_oldTz = tz;
  }
  void TearDown() override {
    qn::SetSystemClockForTesting(nullptr);
    if (m_hadTz)
      setenv("TZ", m_oldTz.c_str(), 1);
    else
      unsetenv("TZ");
  }
  // Tests change the zone in the middle of a loop, so a conversion must follow the TZ value of the
  // moment.
  static void UseZone(const char* tz) { setenv("TZ", tz, 1); }
  static void UseClock(const SYSTEMTIME& utc) {
    const FILETIME ft = Ft(utc);
    // Captured by value, because the clock is called long after this function has returned.
    qn::SetSystemClockForTesting([ft] { return ft; });
  }

 private:
  bool m_hadTz = false;
  std::string m_oldTz;
};

}  // namespace

// Ticks are 100 ns steps since 1601-01-01 UTC. 1970 lies 134774 days later: times 86400 seconds
// and 10000000 ticks that is 116444736000000000. Days of the week count from Sunday = 0.
TEST(Time, FileTimeSystemTimeRoundTrip) {
  struct Case {
    SYSTEMTIME st;
    ULONGLONG ticks;
    WORD dayOfWeek;
  } cases[] = {
      {St(1601, 1, 1, 0, 0), 0, 1},                                    // a Monday
      {St(1970, 1, 1, 0, 0), 116444736000000000ull, 4},                // a Thursday
      {St(2024, 2, 29, 12, 34, 56, 789), 133536836967890000ull, 4},    // leap day, a Thursday
      {St(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ull, 5},  // the largest SYSTEMTIME
  };
  for (const auto& c : cases) {
    const FILETIME ft = Ft(c.st);
    EXPECT_EQ(qn::FileTimeToU64(ft), c.ticks) << Text(c.st);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(Text(back), Text(c.st));
    // Ft was given 0 for the day of the week, so this value must have been computed from the date.
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << Text(c.st);
  }
}

TEST(Time, InvalidValuesFail) {
  // Each entry has one thing wrong: no leap day in 2023, month 13, a year before 1601, hour 24,
  // day 0, minute 60 and 1000 milliseconds.
  const SYSTEMTIME bad[] = {St(2023, 2, 29, 0, 0),        St(2024, 13, 1, 0, 0), St(1600, 12, 31, 0, 0),
                            St(2024, 1, 1, 24, 0),        St(2024, 1, 0, 0, 0),  St(2024, 1, 1, 0, 60),
                            St(2024, 1, 1, 0, 0, 0, 1000)};
  for (const auto& st : bad) {
    FILETIME ft;
    // Cleared in each round, so the code left by the previous failure cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << Text(st);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // The top bit is set, which is beyond the range FileTimeToSystemTime accepts.
  const FILETIME tooLarge = qn::U64ToFileTime(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&tooLarge, &st));
  EXPECT_FALSE(SystemTimeToFileTime(nullptr, nullptr));
}

TEST_F(TimeZoneTest, InjectableClock) {
  UseZone(kBerlin);
  // Berlin is at UTC+2 in July, so 10:00 becomes 12:00 and the milliseconds are kept.
  UseClock(St(2024, 7, 1, 10, 0, 0, 250));
  SYSTEMTIME st;
  GetSystemTime(&st);
  EXPECT_EQ(Text(st), "2024-07-01 10:00:00.250");
  GetLocalTime(&st);
  EXPECT_EQ(Text(st), "2024-07-01 12:00:00.250");

  qn::SetSystemClockForTesting(nullptr);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Back on the real clock: ticks become seconds, and the seconds from 1601 to 1970 are taken off
  // to compare with time(). Two seconds allow for the gap between the two reads.
  const LONGLONG unixNow = static_cast<LONGLONG>(qn::FileTimeToU64(now) / 10000000) - qn::kFileTimeUnixEpochSeconds;
  EXPECT_LE(std::llabs(unixNow - static_cast<LONGLONG>(std::time(nullptr))), 2);
}

class MachineClockTest : public MachineRootFixture {
 protected:
  void TearDown() override {
    // The offset is kept per machine root, so it is cleared before the base fixture's TearDown.
    qn::SetMachineClockOffset(0);
    qn::SetSystemClockForTesting(nullptr);
    MachineRootFixture::TearDown();
  }
  static LONGLONG Now() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<LONGLONG>(qn::FileTimeToU64(now));
  }
};

// The offset of this machine root moves every time of the layer; a test's
// own clock is left as it is, and another machine has its own offset.
TEST_F(MachineClockTest, TheOffsetMovesTheTimeOfItsMachineOnly) {
  // One hour is the tolerance, wide enough for a slow run. The shift of 30 hours is larger than
  // any zone's distance from UTC, so a zone mistake cannot pass for the offset.
  constexpr LONGLONG kHour = 3600LL * 10000000;
  EXPECT_EQ(0, qn::GetMachineClockOffset());
  const LONGLONG before = Now();
  qn::SetMachineClockOffset(-30 * kHour);
  EXPECT_EQ(-30 * kHour, qn::GetMachineClockOffset());
  EXPECT_LT(std::llabs(Now() - (before - 30 * kHour)), kHour);
  SYSTEMTIME local;
  // The local time is turned back into UTC before comparing, so the check holds in whatever zone
  // the test runs.
  GetLocalTime(&local);
  FILETIME localNow;
  ASSERT_TRUE(SystemTimeToFileTime(&local, &localNow));
  FILETIME utcNow;
  ASSERT_TRUE(LocalFileTimeToFileTime(&localNow, &utcNow));
  EXPECT_LT(std::llabs(static_cast<LONGLONG>(qn::FileTimeToU64(utcNow)) - (before - 30 * kHour)), kHour);

  // The offset of -30 hours is still set here, yet the test clock must come through exactly.
  qn::SetSystemClockForTesting([] { return Ft(St(2024, 7, 1, 10, 0)); });
  SYSTEMTIME st;
  GetSystemTime(&st);
  EXPECT_EQ(Text(st), "2024-07-01 10:00:00.000");
  qn::SetSystemClockForTesting(nullptr);

  // Copied into a string, because setenv below may invalidate the pointer getenv returned.
  const std::string root = std::getenv("TARVEL_ROOT");
  const std::filesystem::path other = root + "-other";
  std::filesystem::create_directories(other);
  setenv("TARVEL_ROOT", other.c_str(), 1);
  EXPECT_EQ(0, qn::GetMachineClockOffset());
  EXPECT_LT(std::llabs(Now() - before), kHour);
  // The first root must be back before the offset is cleared below, since the call acts on the
  // current machine.
  setenv("TARVEL_ROOT", root.c_str(), 1);
  std::filesystem::remove_all(other);
  qn::SetMachineClockOffset(0);
  EXPECT_LT(std::llabs(Now() - before), kHour);
}

TEST_F(TimeZoneTest, UtcToLocalAcrossDaylightSavingChanges) {
  // The pairs one second apart sit on either side of a change. In October 00:59:59 UTC is 02:59:59
  // at UTC+2, and the next second is 02:00:00 at UTC+1, so local time runs back.
  struct Case {
    const char* tz;
    SYSTEMTIME utc;
    const char* local;
  } cases[] = {
      {kBerlin, St(2024, 1, 15, 12, 0), "2024-01-15 13:00:00.000"},
      {kBerlin, St(2024, 3, 31, 0, 59, 59), "2024-03-31 01:59:59.000"},  // last second of winter time
      {kBerlin, St(2024, 3, 31, 1, 0, 0), "2024-03-31 03:00:00.000"},    // clocks jump 02:00 -> 03:00
      {kBerlin, St(2024, 10, 27, 0, 59, 59), "2024-10-27 02:59:59.000"},
      {kBerlin, St(2024, 10, 27, 1, 0, 0), "2024-10-27 02:00:00.000"},  // 03:00 -> 02:00
      {kNewYork, St(2024, 7, 4, 16, 0), "2024-07-04 12:00:00.000"},
      {kNewYork, St(2024, 1, 10, 17, 0), "2024-01-10 12:00:00.000"},
      {kSydney, St(2024, 1, 10, 1, 0), "2024-01-10 12:00:00.000"},  // southern summer: +11
      {kSydney, St(2024, 7, 10, 2, 0), "2024-07-10 12:00:00.000"},  // southern winter: +10
  };
  for (const auto& c : cases) {
    UseZone(c.tz);
    SYSTEMTIME local{};
    // A null zone stands for the zone of the process, here the one just put into TZ.
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
    EXPECT_EQ(Text(local), c.local) << c.tz << " " << Text(c.utc);
    // The FILETIME form converts the same, by the rules of that instant.
    const FILETIME utcFt = Ft(c.utc);
    FILETIME localFt;
    ASSERT_TRUE(FileTimeToLocalFileTime(&utcFt, &localFt));
    SYSTEMTIME viaFt;
    FileTimeToSystemTime(&localFt, &viaFt);
    EXPECT_EQ(Text(viaFt), c.local);
  }
}

TEST_F(TimeZoneTest, LocalToUtcAndMidnights) {
  UseZone(kBerlin);
  // No case lies in the hour skipped in March or the one repeated in October, so each local time
  // has exactly one UTC time.
  struct Case {
    SYSTEMTIME local;
    const char* utc;
  } cases[] = {
      {St(2024, 1, 15, 12, 0), "2024-01-15 11:00:00.000"},
      {St(2024, 7, 15, 12, 0), "2024-07-15 10:00:00.000"},
      {St(2024, 3, 31, 3, 30), "2024-03-31 01:30:00.000"},
      {St(2024, 10, 27, 0, 0), "2024-10-26 22:00:00.000"},  // midnight before the change
      {St(2024, 10, 28, 0, 0), "2024-10-27 23:00:00.000"},  // the day in between has 25 hours
  };
  for (const auto& c : cases) {
    SYSTEMTIME utc{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &c.local, &utc));
    EXPECT_EQ(Text(utc), c.utc) << Text(c.local);
    const FILETIME localFt = Ft(c.local);
    FILETIME utcFt;
    ASSERT_TRUE(LocalFileTimeToFileTime(&localFt, &utcFt));
    SYSTEMTIME viaFt;
    FileTimeToSystemTime(&utcFt, &viaFt);
    EXPECT_EQ(Text(viaFt), c.utc);
  }
}

TEST_F(TimeZoneTest, TimeZoneInformationFromTheDatabase) {
  // Bias is in minutes with UTC = local + bias, so Berlin has -60 and New York 300. The change
  // dates have year 0 and hold a rule instead of a date: {0, 3, 0, 5, 2} is the last Sunday of
  // March at 02:00. The hour is the local time just before the change, hence 03:00 for Berlin's
  // return to standard time.
  struct Case {
    const char* tz;
    DWORD id;
    LONG bias;
    LONG daylightBias;
    SYSTEMTIME daylightDate;  // month, day of week, week (5 = last), hour
    SYSTEMTIME standardDate;
  } cases[] = {
      {kBerlin, TIME_ZONE_ID_DAYLIGHT, -60, -60, {0, 3, 0, 5, 2, 0, 0, 0}, {0, 10, 0, 5, 3, 0, 0, 0}},
      {kNewYork, TIME_ZONE_ID_DAYLIGHT, 300, -60, {0, 3, 0, 2, 2, 0, 0, 0}, {0, 11, 0, 1, 2, 0, 0, 0}},
      {kSydney, TIME_ZONE_ID_STANDARD, -600, -60, {0, 10, 0, 1, 2, 0, 0, 0}, {0, 4, 0, 1, 3, 0, 0, 0}},
  };
  // The id depends on the current date: in July the northern zones are on daylight time and Sydney
  // is on standard time.
  UseClock(St(2024, 7, 1, 12, 0));
  for (const auto& c : cases) {
    UseZone(c.tz);
    TIME_ZONE_INFORMATION tzi;
    EXPECT_EQ(GetTimeZoneInformation(&tzi), c.id) << c.tz;
    EXPECT_EQ(tzi.Bias, c.bias);
    EXPECT_EQ(tzi.StandardBias, 0);
    EXPECT_EQ(tzi.DaylightBias, c.daylightBias);
    EXPECT_EQ(Text(tzi.DaylightDate), Text(c.daylightDate)) << c.tz;
    EXPECT_EQ(Text(tzi.StandardDate), Text(c.standardDate)) << c.tz;
    // Text leaves out the day of the week, so Sunday is checked here.
    EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);

    // As the logger uses it: the zone just read converts like the database.
    const SYSTEMTIME utc = St(2024, 12, 24, 18, 30);
    SYSTEMTIME viaTzi, viaDb;
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(&tzi, &utc, &viaTzi));
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &viaDb));
    EXPECT_EQ(Text(viaTzi), Text(viaDb));
  }
  UseZone("UTC0");
  TIME_ZONE_INFORMATION tzi;
  // A zone without daylight saving answers UNKNOWN, and month 0 marks that there is no change
  // date.
  EXPECT_EQ(GetTimeZoneInformation(&tzi), TIME_ZONE_ID_UNKNOWN);
  EXPECT_EQ(tzi.Bias, 0);
  EXPECT_EQ(tzi.StandardDate.wMonth, 0);
}

TEST_F(TimeZoneTest, ExplicitZoneRules) {
  UseZone("UTC0");  // the explicit rules must be used, not the process zone
  TIME_ZONE_INFORMATION eastern{};
  // Local time is UTC minus Bias, and minus DaylightBias as well in summer: 300 - 60 = 240
  // minutes, so 16:00 UTC in July is 12:00. The March change at 02:00 standard time is 07:00 UTC,
  // which is why 06:59 gives 01:59 and 07:00 gives 03:00.
  eastern.Bias = 300;
  eastern.DaylightBias = -60;
  eastern.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};   // second Sunday of March, 02:00
  eastern.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};  // first Sunday of November, 02:00
  TIME_ZONE_INFORMATION sydney{};
  // -600 - 60 = -660 minutes, so 01:00 UTC in January is 12:00. The daylight period starts late in
  // the year and ends early in the next, so the rule must also work with its start after its end.
  sydney.Bias = -600;
  sydney.DaylightBias = -60;
  sydney.DaylightDate = {0, 10, 0, 1, 2, 0, 0, 0};
  sydney.StandardDate = {0, 4, 0, 1, 3, 0, 0, 0};
  struct Case {
    const TIME_ZONE_INFORMATION* zone;
    SYSTEMTIME utc;
    const char* local;
  } cases[] = {
      {&eastern, St(2024, 7, 4, 16, 0), "2024-07-04 12:00:00.000"},
      {&eastern, St(2024, 1, 10, 17, 0), "2024-01-10 12:00:00.000"},
      {&eastern, St(2024, 3, 10, 6, 59), "2024-03-10 01:59:00.000"},
      {&eastern, St(2024, 3, 10, 7, 0), "2024-03-10 03:00:00.000"},
      {&sydney, St(2024, 1, 10, 1, 0), "2024-01-10 12:00:00.000"},
      {&sydney, St(2024, 7, 10, 2, 0), "2024-07-10 12:00:00.000"},
  };
  for (const auto& c : cases) {
    SYSTEMTIME local{}, back{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(c.zone, &c.utc, &local));
    EXPECT_EQ(Text(local), c.local) << Text(c.utc);
    // The way back must use the same explicit rules; with the process zone UTC0 the hours would
    // come back unshifted.
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(c.zone, &local, &back));
    EXPECT_EQ(Text(back), Text(c.utc));
  }
}
