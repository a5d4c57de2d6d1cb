// The daily cycle's calendar: the next local midnight over time zones and
// daylight-saving days, the daily log file name and which names the
// retention deletes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "DailyCycle.h"

using namespace qn::engine;

namespace {

// Runs a test in a time zone and restores the process's afterwards.
class TimeZoneScope {
 public:
  explicit TimeZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) m_old = old, m_had = true;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZoneScope() {
    if (m_had)
      setenv("TZ", m_old.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::string m_old;
  bool m_had = false;
};

std::time_t Utc(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  return timegm(&t);
}

TEST(DailyCycleTest, NextLocalMidnightOverTimeZonesAndDaylightSavingDays) {
  const struct {
    const char* zone;
    std::time_t now;
    std::time_t midnight;  // in UTC
    const char* what;
  } cases[] = {
      {"UTC", Utc(2008, 1, 7, 13, 5), Utc(2008, 1, 8, 0, 0), "ordinary day"},
      {"UTC", Utc(2008, 1, 7, 0, 0), Utc(2008, 1, 8, 0, 0), "at midnight: the next one"},
      {"UTC", Utc(2008, 12, 31, 23, 59), Utc(2009, 1, 1, 0, 0), "year end"},
      {"UTC", Utc(2008, 2, 28, 12, 0), Utc(2008, 2, 29, 0, 0), "leap day"},
      {"Europe/London", Utc(2008, 7, 1, 22, 30), Utc(2008, 7, 1, 23, 0), "summer time: local midnight is 23:00 UTC"},
      // The spring day is 23 hours long, the autumn day 25: one midnight each.
      {"Europe/London", Utc(2008, 3, 30, 0, 30), Utc(2008, 3, 30, 23, 0), "23-hour day"},
      {"Europe/London", Utc(2008, 10, 26, 0, 30), Utc(2008, 10, 27, 0, 0), "25-hour day"},
      {"America/New_York", Utc(2008, 3, 9, 5, 30), Utc(2008, 3, 10, 4, 0), "US spring day"},
      {"America/New_York", Utc(2008, 11, 2, 4, 30), Utc(2008, 11, 3, 5, 0), "US autumn day"},
      {"Asia/Kolkata", Utc(2008, 1, 7, 18, 29), Utc(2008, 1, 7, 18, 30), "half-hour offset"},
      // Midnight itself is skipped when the clocks go forward at 00:00: the
      // first moment of the day, 01:00 local.
      {"America/Sao_Paulo", Utc(2008, 10, 18, 12, 0), Utc(2008, 10, 19, 3, 0), "midnight that does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + ": " + c.what);
    TimeZoneScope zone(c.zone);
    EXPECT_EQ(NextLocalMidnight(c.now), c.midnight);
  }
}

TEST(DailyCycleTest, AnEarlyWakeWaitsAgain) {
  const std::time_t midnight = Utc(2008, 1, 8, 0, 0);
  EXPECT_FALSE(MidnightHasCome(midnight - 1, midnight));
  EXPECT_TRUE(MidnightHasCome(midnight, midnight));
  EXPECT_TRUE(MidnightHasCome(midnight + 3600, midnight));
}

TEST(DailyCycleTest, DailyLogFileNameIsTheLocalDateInEnglish) {
  TimeZoneScope zone("America/New_York");
  EXPECT_EQ(DailyLogFileName(Utc(2008, 1, 7, 12, 0)), u"Monday 07 January 2008.txt");
  // 02:00 UTC is still the day before in New York.
  EXPECT_EQ(DailyLogFileName(Utc(2008, 1, 8, 2, 0)), u"Monday 07 January 2008.txt");
  EXPECT_EQ(DailyLogFileName(Utc(2026, 12, 14, 20, 0)), u"Monday 14 December 2026.txt");
  EXPECT_EQ(DailyLogFileName(Utc(2009, 9, 30, 12, 0)), u"Wednesday 30 September 2009.txt");
}

TEST(DailyCycleTest, OnlyDailyLogsAndTheAnalysisLogAreRetentionCandidates) {
  for (const char16_t* name :
       {u"Monday 07 January 2008.txt", u"monday 07 january 2008.TXT", u"SATURDAY 31 DECEMBER 2011.txt", u"Analysis.txt",
        u"ANALYSIS.TXT", u"Friday 01 February 2008.txt"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    EXPECT_TRUE(IsRetainedLogFileName(name));
  }
  for (const char16_t* name :
       {u"notes.txt", u"Report 2008.txt", u"Monday 7 January 2008.txt", u"Monday 07 January 08.txt",
        u"Monday 07 Janvier 2008.txt", u"Monday 07 January 2008.txt.bak", u"Monday 07 January 2008.log",
        u"Analysis.txt.old", u"MyAnalysis.txt", u"Mon 07 January 2008.txt", u"Monday  07 January 2008.txt", u""}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    EXPECT_FALSE(IsRetainedLogFileName(name));
  }
}

}  // namespace

namespace {

// A clock that answers its readings in turn (the last one for ever) and a
// wait that records what it was asked.
struct ScriptedNight {
  explicit ScriptedNight(std::vector<std::time_t> scripted) : readings(std::move(scripted)) {}

  std::vector<std::time_t> readings;
  size_t next = 0;
  std::vector<DWORD> waits;
  size_t stopAfterWaits = SIZE_MAX;

  std::time_t Read() { return readings[std::min(next++, readings.size() - 1)]; }
  bool Wait(DWORD ms) {
    waits.push_back(ms);
    return waits.size() >= stopAfterWaits;
  }
  bool Run() {
    return WaitForNextMidnight([this] { return Read(); }, [this](DWORD ms) { return Wait(ms); });
  }
};

TEST(DailyCycleTest, TheMidnightWaitReChecksTheClockOnWaking) {
  TimeZoneScope zone("UTC");
  const std::time_t evening = Utc(2008, 1, 7, 22, 0);
  const std::time_t midnight = Utc(2008, 1, 8, 0, 0);

  // Woken on time: one wait of the whole difference.
  ScriptedNight onTime({evening, evening, midnight});
  EXPECT_TRUE(onTime.Run());
  EXPECT_EQ(onTime.waits, std::vector<DWORD>{7200u * 1000u});

  // Woken ten minutes early: waits again for the rest, not a day more.
  ScriptedNight early({evening, evening, midnight - 600, midnight + 1});
  EXPECT_TRUE(early.Run());
  EXPECT_EQ(early.waits, (std::vector<DWORD>{7200u * 1000u, 600u * 1000u}));

  // The clock set back an hour while waiting: the same midnight is awaited.
  ScriptedNight setBack({evening, evening, evening - 3600, midnight});
  EXPECT_TRUE(setBack.Run());
  EXPECT_EQ(setBack.waits, (std::vector<DWORD>{7200u * 1000u, 10800u * 1000u}));

  // Stopped while waiting.
  ScriptedNight stopped({evening});
  stopped.stopAfterWaits = 1;
  EXPECT_FALSE(stopped.Run());
  EXPECT_EQ(stopped.waits.size(), 1u);
}

TEST(DailyCycleTest, TheWaitSpansTheWholeShortOrLongDay) {
  TimeZoneScope zone("Europe/London");
  // Just after midnight on the 23-hour and the 25-hour day.
  ScriptedNight spring({Utc(2008, 3, 30, 0, 0), Utc(2008, 3, 30, 0, 0), Utc(2008, 3, 30, 23, 0)});
  EXPECT_TRUE(spring.Run());
  EXPECT_EQ(spring.waits, std::vector<DWORD>{23u * 3600u * 1000u});
  ScriptedNight autumn({Utc(2008, 10, 25, 23, 0), Utc(2008, 10, 25, 23, 0), Utc(2008, 10, 27, 0, 0)});
  EXPECT_TRUE(autumn.Run());
  EXPECT_EQ(autumn.waits, std::vector<DWORD>{25u * 3600u * 1000u});
}

}  // namespace
