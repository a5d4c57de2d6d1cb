/*
 * Checks the conversions between automation dates and SYSTEMTIME, FILETIME and text. A date counts
 * days from 1899-12-30 with the time of day as its fraction; below zero the whole part counts back
 * while the fraction still runs forward, and many rows turn on that. Most tests loop over a table
 * of inputs and expected results, with small helpers building inputs and making results
 * comparable. Doubles are compared to within 1e-9 of a day, less than a tenth of a millisecond,
 * which is far finer than the whole seconds the conversions yield.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "LocalDateText.h"
#include "OleAuto.h"

namespace {

// Casts without checking ranges, so that impossible dates such as month 13 or hour 24 can be built
// too. wDayOfWeek stays 0, which shows that converting to a date does not depend on it.
SYSTEMTIME St(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(y);
  st.wMonth = static_cast<WORD>(mo);
  st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h);
  st.wMinute = static_cast<WORD>(mi);
  st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(ms);
  return st;
}

// Leaves out the day of the week, so tests that care compare it separately. Seven fields of at
// most five digits and six separators come to 41 characters, which fits the buffer.
std::string Show(const SYSTEMTIME& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%03u", st.wYear, st.wMonth, st.wDay, st.wHour,
                st.wMinute, st.wSecond, st.wMilliseconds);
  return buf;
}

constexpr double kSecond = 1.0 / 86400;

// For example, -2.75 is day -2, 1899-12-28, plus three quarters of a day, 18:00. So -1.25 is a
// later moment than -1.0 although it is the smaller number, and dates below zero can't be ordered
// or subtracted as plain numbers.
TEST(VariantTimeTest, DateAndSystemTimeBothWays) {
  struct Case {
    SYSTEMTIME st;
    double date;
    WORD dayOfWeek;
  } cases[] = {
      {St(1899, 12, 30), 0.0, 6},
      {St(1899, 12, 30, 6), 0.25, 6},
      {St(1899, 12, 31, 18), 1.75, 0},
      {St(1900, 1, 1), 2.0, 1},
      // Before day zero the integer part counts back and the fraction forward.
      {St(1899, 12, 29), -1.0, 5},
      {St(1899, 12, 29, 6), -1.25, 5},
      {St(1899, 12, 28, 18), -2.75, 4},
      {St(1970, 1, 1), 25569.0, 4},
      {St(2026, 1, 5, 15, 4, 5), 46027.0 + (15 * 3600 + 4 * 60 + 5) * kSecond, 1},
      {St(100, 1, 1), -657434.0, 5},
      {St(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399 * kSecond, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Show(c.st));
    // No row expects 12345, so a call that reports success without writing the result is caught.
    double date = 12345;
    ASSERT_TRUE(SystemTimeToVariantTime(&c.st, &date));
    EXPECT_NEAR(date, c.date, 1e-9);
    SYSTEMTIME back{};
    // Starts from the expected date and not from the one just computed, so errors in the two
    // directions can't cancel out.
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &back));
    EXPECT_EQ(Show(back), Show(c.st));
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
  }
}

// The whole part of -0.25 is zero, so the sign has no day to count back and the value means the
// same as 0.25.
TEST(VariantTimeTest, NegativeFractionIsTheSameTimeOfDayOnDayZero) {
  SYSTEMTIME st{};
  ASSERT_TRUE(VariantTimeToSystemTime(-0.25, &st));
  EXPECT_EQ(Show(st), "1899-12-30 06:00:00.000");
}

TEST(VariantTimeTest, RoundsToTheNearestSecond) {
  const double noon = 45000.5;
  // Rounding works on the time of day, not on the raw number. -1.0 less 86399.6 seconds is
  // 1899-12-29 at 23:59:59.6 and rounds up to day zero; rounding the number itself would give
  // -2.0, which is 1899-12-28. -2.0 less 0.4 seconds is 00:00:00.4 and rounds down within its day.
  struct Case {
    double date;
    const char* expected;
  } cases[] = {
      {noon + 0.4 * kSecond, "2023-03-15 12:00:00.000"},
      {noon + 0.6 * kSecond, "2023-03-15 12:00:01.000"},
      {noon - 0.4 * kSecond, "2023-03-15 12:00:00.000"},
      {45001.0 - 0.4 * kSecond, "2023-03-16 00:00:00.000"},   // carries into the next day
      {-1.0 - 86399.6 * kSecond, "1899-12-30 00:00:00.000"},  // and across day zero
      {-2.0 - 0.4 * kSecond, "1899-12-28 00:00:00.000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(c.date, &st));
    EXPECT_EQ(Show(st), c.expected);
  }
  // Milliseconds round too, carrying into the next day.
  double date = 0;
  // 500 and 499 milliseconds are the two sides of the limit: the first goes up a second, here into
  // the next day, and the second is dropped.
  SYSTEMTIME st = St(2023, 3, 15, 23, 59, 59, 500);
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  EXPECT_NEAR(date, 45001.0, 1e-9);
  st = St(2023, 3, 15, 12, 0, 0, 499);
  ASSERT_TRUE(SystemTimeToVariantTime(&st, &date));
  EXPECT_NEAR(date, noon, 1e-9);
}

TEST(VariantTimeTest, OutsideTheYears100To9999Fails) {
  SYSTEMTIME st{};
  // The whole days run from -657434 to 2958465. 2958465.0 plus 86399.6 seconds starts inside the
  // last day but rounds into the year 10000. NaN compares false with everything, so a range check
  // that only asks whether a value is too small or too large would let it through.
  const double bad[] = {
      -657435.0,
      -657435.5,
      2958466.0,
      2958465.0 + 86399.6 * kSecond,
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      1e300,
  };
  for (double d : bad) {
    SCOPED_TRACE(d);
    EXPECT_FALSE(VariantTimeToSystemTime(d, &st));
  }
  // The first day's times lie between -657434 and -657435 (the fraction runs forward).
  ASSERT_TRUE(VariantTimeToSystemTime(-657434.9, &st));
  // The fraction 0.9 of a day is 21.6 hours, which is 21:36.
  EXPECT_EQ(Show(st), "0100-01-01 21:36:00.000");
  EXPECT_FALSE(VariantTimeToSystemTime(0, nullptr));

  double date = 0;
  // Apart from the years, each row breaks one field, and the last breaks none: its 500
  // milliseconds round up into the year 10000, so the range has to hold after rounding as well.
  const SYSTEMTIME invalid[] = {
      St(99, 12, 31),
      St(10000, 1, 1),
      St(2024, 13, 1),
      St(2024, 0, 1),
      St(2025, 2, 29),
      St(2024, 4, 31),
      St(2024, 1, 0),
      St(2024, 1, 1, 24),
      St(2024, 1, 1, 0, 60),
      St(2024, 1, 1, 0, 0, 60),
      St(2024, 1, 1, 0, 0, 0, 1000),
      St(9999, 12, 31, 23, 59, 59, 500),
  };
  for (const SYSTEMTIME& s : invalid) {
    SCOPED_TRACE(Show(s));
    EXPECT_FALSE(SystemTimeToVariantTime(&s, &date));
  }
  // The counterpart of 2025-02-29 above: 2024 is a leap year, so the length of February must
  // depend on the year.
  st = St(2024, 2, 29);
  EXPECT_TRUE(SystemTimeToVariantTime(&st, &date));
  EXPECT_FALSE(SystemTimeToVariantTime(nullptr, &date));
}

// The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined.
ULONGLONG Ticks(const FILETIME& ft) { return (ULONGLONG{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }
FILETIME Ft(ULONGLONG ticks) { return {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }

TEST(VariantTimeTest, DateAndFileTime) {
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ull;  // 1970-01-01 in FILETIME ticks
  // A tick is 100 nanoseconds, so a second has 10000000. Day zero lies 109205 days after
  // 1601-01-01, and -1.25 is therefore day 109204 plus six hours.
  struct Case {
    double date;
    ULONGLONG ticks;
  } cases[] = {
      {25569.0, kUnixEpoch},
      {25569.25, kUnixEpoch + 6ull * 3600 * 10000000},
      {0.0, 109205ull * 86400 * 10000000},
      {-109205.0, 0},  // 1601-01-01, FILETIME's first day
      {-1.25, (109204ull * 86400 + 6 * 3600) * 10000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    FILETIME ft{};
    ASSERT_TRUE(qn::DateToFileTime(c.date, &ft));
    EXPECT_EQ(Ticks(ft), c.ticks);
    double back = 0;
    ASSERT_TRUE(qn::FileTimeToDate(Ft(c.ticks), &back));
    EXPECT_NEAR(back, c.date, 1e-9);
  }
  // Whole seconds: sub-second ticks round to the nearest.
  double date = 0;
  // Half a second is 5000000 ticks, so one tick less stays in the second and the next call moves
  // up.
  ASSERT_TRUE(qn::FileTimeToDate(Ft(kUnixEpoch + 4999999), &date));
  EXPECT_NEAR(date, 25569.0, 1e-9);
  ASSERT_TRUE(qn::FileTimeToDate(Ft(kUnixEpoch + 5000000), &date));
  EXPECT_NEAR(date, 25569.0 + kSecond, 1e-9);

  FILETIME ft{};
  EXPECT_FALSE(qn::DateToFileTime(-109206.0, &ft));  // before 1601
  EXPECT_FALSE(qn::DateToFileTime(3e6, &ft));
  // The top bit is set, so signed 64-bit arithmetic would take this for a time before 1601 instead
  // of one far beyond 9999.
  EXPECT_FALSE(qn::FileTimeToDate(Ft(0x8000000000000000ull), &date));
  EXPECT_FALSE(qn::FileTimeToDate(Ft(2650467744000000000ull), &date));  // 10000-01-01
  EXPECT_TRUE(qn::FileTimeToDate(Ft(2650467743990000000ull), &date));   // 9999-12-31 23:59:59
}

// LOCALE_NOUSEROVERRIDE keeps a user's own format settings out of the expected texts. A failure
// becomes a marker text, so a table can list it beside the ordinary results.
std::u16string ToText(double date, ULONG flags = 0) {
  BSTR b = nullptr;
  if (FAILED(VarBstrFromDate(date, LANG_USER_DEFAULT, flags | LOCALE_NOUSEROVERRIDE, &b))) return u"<failed>";
  std::u16string text(b, SysStringLen(b));
  SysFreeString(b);
  return text;
}

// Turns each UTF-16 unit into one char, which is right for ASCII only; that is enough for the
// dates shown in test messages.
std::string Narrow(std::u16string_view s) { return std::string(s.begin(), s.end()); }

TEST(VariantTimeTest, VarBstrFromDateShapes) {
  double sample = 0;
  SYSTEMTIME st = St(2026, 1, 5, 15, 4, 5);
  SystemTimeToVariantTime(&st, &sample);
  // The time is left out at midnight and the date on day zero; when both apply, as for 0.0, the
  // time is shown. Rounding comes before that choice: 46028.0 less 0.4 seconds becomes midnight of
  // the next day and shows no time.
  struct Case {
    double date;
    ULONG flags;
    std::u16string text;
  } cases[] = {
      {sample, 0, u"1/5/2026 3:04:05 PM"},
      {46027.0, 0, u"1/5/2026"},  // midnight: the date alone
      {0.0, 0, u"12:00:00 AM"},   // day zero: the time alone
      {0.5, 0, u"12:00:00 PM"},
      {0.25, 0, u"6:00:00 AM"},
      {-0.25, 0, u"6:00:00 AM"},
      {46027.0 + 750 * 60 * kSecond, 0, u"1/5/2026 12:30:00 PM"},
      {46027.0 + 59 * kSecond, 0, u"1/5/2026 12:00:59 AM"},
      {-1.25, 0, u"12/29/1899 6:00:00 AM"},
      {-657434.0, 0, u"1/1/0100"},
      {2958465.0 + 86399 * kSecond, 0, u"12/31/9999 11:59:59 PM"},
      {46028.0 - 0.4 * kSecond, 0, u"1/6/2026"},  // rounds up to midnight
      {sample, VAR_DATEVALUEONLY, u"1/5/2026"},
      {sample, VAR_TIMEVALUEONLY, u"3:04:05 PM"},
      {2958466.0, 0, u"<failed>"},
      {-657435.0, 0, u"<failed>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    EXPECT_EQ(ToText(c.date, c.flags), c.text);
  }
  EXPECT_EQ(VarBstrFromDate(0, 0, 0, nullptr), E_INVALIDARG);
}

// The local time of each instant under that instant's own rules, whatever the
// season now: both daylight saving time edges of a year in Berlin.
TEST(VariantTimeTest, VarBstrFromUtcDateShowsTheLocalTimeOfTheInstant) {
  // Sets the process's time zone and puts it back even when an ASSERT leaves the test early. The
  // old value is copied because setenv may invalidate what getenv returned; afterwards old is only
  // tested for null. old must be declared before restore, whose initializer reads it.
  struct ZoneScope {
    const char* old = std::getenv("TZ");
    std::string restore = old ? old : "";
    ZoneScope() { setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1); }
    ~ZoneScope() { old ? setenv("TZ", restore.c_str(), 1) : unsetenv("TZ"); }
  } zone;
  // At 01:00 UTC on March 31 local clocks jump from 2:00 to 3:00, so two instants one second apart
  // show 1:59:59 and 3:00:00. At 01:00 UTC on October 27 they fall from 3:00 back to 2:00, and the
  // later instant shows the earlier time.
  struct Case {
    SYSTEMTIME utc;
    const char16_t* text;
  } cases[] = {
      {St(2024, 1, 15, 12, 0), u"1/15/2024 1:00:00 PM"},
      {St(2024, 3, 31, 0, 59, 59), u"3/31/2024 1:59:59 AM"},  // last second of winter time
      {St(2024, 3, 31, 1, 0, 0), u"3/31/2024 3:00:00 AM"},
      {St(2024, 10, 27, 0, 59, 59), u"10/27/2024 2:59:59 AM"},
      {St(2024, 10, 27, 1, 0, 0), u"10/27/2024 2:00:00 AM"},
      {St(2024, 12, 31, 23, 0, 0), u"1/1/2025"},  // local midnight: the date alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    double utc = 0;
    ASSERT_TRUE(SystemTimeToVariantTime(&c.utc, &utc));
    BSTR text = nullptr;
    ASSERT_EQ(qn::VarBstrFromUtcDate(utc, &text), S_OK);
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), c.text);
    SysFreeString(text);
  }
  // Out of range, before or after the conversion to local time.
  BSTR text = nullptr;
  EXPECT_EQ(qn::VarBstrFromUtcDate(2958466.0, &text), E_INVALIDARG);
  // Valid as UTC, but Berlin is an hour ahead in December, so the local time falls in the year
  // 10000.
  EXPECT_EQ(qn::VarBstrFromUtcDate(2958465.0 + 86399 * kSecond, &text), E_INVALIDARG);
  EXPECT_EQ(text, nullptr);
}

TEST(VariantTimeTest, VarDateFromStrReadsTheSameShapes) {
  double sample = 0;
  SYSTEMTIME st = St(2026, 1, 5, 15, 4, 5);
  SystemTimeToVariantTime(&st, &sample);
  // Leading zeros, extra blanks, lower-case pm, missing seconds and a 24-hour clock are accepted.
  // With AM or PM the hour must be 1 to 12, the year needs four digits, and a lone hour is no
  // time. A time without a date lands on day zero, so 3:04:05 PM is just the fraction of sample.
  struct Case {
    const char16_t* text;
    HRESULT hr;
    double date;
  } cases[] = {
      {u"1/5/2026 3:04:05 PM", S_OK, sample},
      {u"01/05/2026 03:04:05 pm", S_OK, sample},
      {u"  1/5/2026   15:04:05  ", S_OK, sample},
      {u"1/5/2026", S_OK, 46027.0},
      {u"3:04:05 PM", S_OK, sample - 46027.0},
      {u"12:00:00 AM", S_OK, 0.0},
      {u"12:30 PM", S_OK, 0.5 + 30 * 60 * kSecond},
      {u"12/29/1899 6:00:00 AM", S_OK, -1.25},
      {u"1/1/0100", S_OK, -657434.0},
      {u"", DISP_E_TYPEMISMATCH, 0},
      {u"yesterday", DISP_E_TYPEMISMATCH, 0},
      {u"13/1/2026", DISP_E_TYPEMISMATCH, 0},
      {u"2/29/2025", DISP_E_TYPEMISMATCH, 0},
      {u"1/5/26", DISP_E_TYPEMISMATCH, 0},
      {u"1/5/10000", DISP_E_TYPEMISMATCH, 0},
      {u"13:00:00 PM", DISP_E_TYPEMISMATCH, 0},
      {u"0:30 AM", DISP_E_TYPEMISMATCH, 0},
      {u"24:00:00", DISP_E_TYPEMISMATCH, 0},
      {u"3:60:00 PM", DISP_E_TYPEMISMATCH, 0},
      {u"1/5/2026 3:04:05 XM", DISP_E_TYPEMISMATCH, 0},
      {u"1/5/2026 3", DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.text));
    double date = 999;
    EXPECT_EQ(VarDateFromStr(c.text, LOCALE_USER_DEFAULT, 0, &date), c.hr);
    // On failure only the result code is checked; the tests promise nothing about the date left
    // behind.
    if (c.hr == S_OK) {
      EXPECT_NEAR(date, c.date, 1e-9);
    }
  }
  double date = 0;
  // The flag drops the time that was read, leaving the whole day 46027.
  EXPECT_EQ(VarDateFromStr(u"1/5/2026 3:04:05 PM", 0, VAR_DATEVALUEONLY, &date), S_OK);
  EXPECT_NEAR(date, 46027.0, 1e-9);
  EXPECT_EQ(VarDateFromStr(nullptr, 0, 0, &date), E_INVALIDARG);
}

TEST(VariantTimeTest, TextRoundTripsEveryShape) {
  // Covers each shape of text: time alone, date alone and both, on either side of day zero and on
  // the first and last days. 46027.999988425926 is 23:59:59, the last second that must not turn
  // into the next day.
  const double dates[] = {0.0, 0.75, -0.75, -1.5, -400.125, 1.0, 46027.0, 46027.999988425926, 2958465.5, -657434.5};
  for (double d : dates) {
    SCOPED_TRACE(d);
    const std::u16string text = ToText(d);
    double back = 0;
    ASSERT_EQ(VarDateFromStr(text.c_str(), 0, 0, &back), S_OK) << Narrow(text);
    SYSTEMTIME a{}, b{};
    // The moments are compared, not the doubles: -0.75 is written as 6:00:00 PM and read back as
    // 0.75, a different number for the same time.
    ASSERT_TRUE(VariantTimeToSystemTime(d, &a));
    ASSERT_TRUE(VariantTimeToSystemTime(back, &b));
    EXPECT_EQ(Show(a), Show(b));
  }
}

}  // namespace
