// The engine's shared routines: age cut-offs, the choice of an item's date,
// size texts, the "Saving" property and the error steps.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "CRecordingTransaction.h"
#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"
#include "OleAuto.h"
#include "TimeApi.h"

namespace {

using namespace qn::engine;

// Cuts each UTF-16 unit to one char, which suits the ASCII texts compared here and lets a failed
// comparison print them readably.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(FormatSizeTest, UnitsArePowersOf1024WithTwoDecimals) {
  // The unit follows from the byte count before rounding. 1023 bytes are 0.999KB and print as
  // 1.00KB, and 1048575 bytes stay in KB as 1024.00KB, though one byte more gives 1.00MB. GB is
  // the largest unit, so 3 * 2^40 bytes print as 3072.00GB.
  const struct {
    ULONGLONG bytes;
    const char16_t* text;
  } cases[] = {
      {0, u"0.00KB"},
      {512, u"0.50KB"},
      {1023, u"1.00KB"},
      {1048575, u"1024.00KB"},
      {1048576, u"1.00MB"},
      {1073741823, u"1024.00MB"},
      {1073741824, u"1.00GB"},
      {3ull << 40, u"3072.00GB"},
      {0xFFFFFFFFFFFFFFFFull, u"17179869184.00GB"},  // no sign lost at 2^63 and above
  };
  for (const auto& c : cases) EXPECT_EQ(Narrow(FormatSize(c.bytes)), Narrow(c.text)) << c.bytes;
}

TEST(FormatSizeTest, TheTextIsTheSameInEveryLocale) {
  // A locale whose decimal mark is a comma, where the machine has one.
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied at once, because the next setlocale call may overwrite the string that the pointer
  // refers to.
  const std::string saved = previous ? previous : "C";
  // A setlocale call that fails changes nothing, so the skip has no locale to restore.
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "fr_FR.UTF-8")) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  const std::u16string text = FormatSize(1536);
  // Restored before the check, so that the comparison and the tests after it run in the locale
  // found at the start.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(Narrow(text), "1.50KB");
}

class DateDaysAgoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const SYSTEMTIME noon{2026, 3, 0, 15, 12, 0, 0, 0};
    // The expected date and the faked clock are made from the same noon, so the offsets below can
    // be compared without the real time moving in between.
    ASSERT_TRUE(SystemTimeToVariantTime(&noon, &m_now));
    FILETIME clock{};
    ASSERT_TRUE(SystemTimeToFileTime(&noon, &clock));
    qn::SetSystemClockForTesting([clock] { return clock; });
  }
  // Without this, tests that run later in the same process would still see the fixed noon.
  void TearDown() override { qn::SetSystemClockForTesting(nullptr); }

  DATE m_now = 0;
};

TEST_F(DateDaysAgoTest, SubtractsWholeDaysFromTheCurrentUtcTime) {
  // A negative count reaches into the future: -1 day gives now + 1.0. The time of day stays at
  // noon, as whole days are subtracted.
  const struct {
    LONG days;
    double offset;
  } cases[] = {{0, 0.0}, {1, -1.0}, {30, -30.0}, {-1, 1.0}, {36500, -36500.0}};
  for (const auto& c : cases) {
    const DateTimeValue cutoff = DateDaysAgo(c.days);
    EXPECT_TRUE(cutoff.IsValid()) << c.days;
    EXPECT_DOUBLE_EQ(cutoff.date, m_now + c.offset) << c.days;
  }
}

TEST(ResolveItemDateTest, TheFirstDateStandsUnlessItIsEmpty) {
  const DateTimeValue cutoff = DateTimeValue::FromDate(46000.0);
  const DateTimeValue older = DateTimeValue::FromDate(45000.0);
  const DateTimeValue newer = DateTimeValue::FromDate(46500.0);
  const DateTimeValue empty = DateTimeValue::FromDate(0.0);
  const DateTimeValue invalid = DateTimeValue::MakeInvalid();
  // Empty means date 0.0 in a valid value, which is not the same as invalid: an invalid first date
  // stands like a set one. The result is false in one case, an empty first date with a second that
  // is newer than a valid cut-off, and the first date then stays empty. A second date equal to the
  // cut-off, 46000.0, still replaces it.
  const struct {
    const char* name;
    DateTimeValue first, second, cutoff;
    bool result;
    DateTimeValue after;
  } cases[] = {
      {"a set first date stands", older, newer, cutoff, true, older},
      {"a set first date stands even when newer", newer, older, cutoff, true, newer},
      {"an invalid first date stands", invalid, older, cutoff, true, invalid},
      {"empty, second newer than the cut-off: passed over", empty, newer, cutoff, false, empty},
      {"empty, second older: replaced", empty, older, cutoff, true, older},
      {"empty, second equal to the cut-off: replaced", empty, cutoff, cutoff, true, cutoff},
      {"empty, second invalid: replaced", empty, invalid, cutoff, true, invalid},
      {"empty, cut-off invalid: replaced", empty, newer, invalid, true, newer},
  };
  for (const auto& c : cases) {
    // A copy, because the routine writes the chosen date back into its first argument.
    DateTimeValue first = c.first;
    EXPECT_EQ(ResolveItemDate(first, c.second, c.cutoff), c.result) << c.name;
    EXPECT_EQ(first.date, c.after.date) << c.name;
    EXPECT_EQ(first.state, c.after.state) << c.name;
  }
}

class TransactionRoutinesTest : public EngineTestEnvironment {};

TEST_F(TransactionRoutinesTest, SavingIsADoubleOfTheByteCount) {
  auto transaction = CRecordingTransaction::Create();
  EXPECT_EQ(GetTransactionSaving(transaction), 0) << "a missing property reads as 0";
  // A double holds whole numbers exactly up to 2^53. 2^53 + 1 lies halfway between two doubles and
  // rounds to the even one, 9007199254740992, while 2^63 is a power of two and stays exact.
  const struct {
    ULONGLONG bytes;
    double stored;
  } cases[] = {{0, 0.0}, {1536, 1536.0}, {(1ull << 53) + 1, 9007199254740992.0}, {1ull << 63, 9223372036854775808.0}};
  for (const auto& c : cases) {
    SetTransactionSaving(transaction, c.bytes);
    const CComVariant& stored = transaction->m_properties[u"Saving"];
    // The type must be right before dblVal is read, since the members of a VARIANT share their
    // storage; hence ASSERT and not EXPECT.
    ASSERT_EQ(stored.vt, VT_R8);
    EXPECT_EQ(stored.dblVal, c.stored) << c.bytes;
  }
  SetTransactionSaving(transaction, 123456);
  EXPECT_EQ(GetTransactionSaving(transaction), 123456);
  // Stored directly in the map, because SetTransactionSaving takes whole bytes and could not
  // produce a fraction or a negative value.
  transaction->m_properties[u"Saving"] = CComVariant(99.9);
  EXPECT_EQ(GetTransactionSaving(transaction), 99) << "truncated toward zero";
  transaction->m_properties[u"Saving"] = CComVariant(-99.9);
  EXPECT_EQ(GetTransactionSaving(transaction), -99);

  // The failure line is reached if nothing is thrown; the expected way out is a CAtlException
  // carrying E_POINTER.
  try {
    SetTransactionSaving(nullptr, 1);
    ADD_FAILURE() << "a null transaction was accepted";
  } catch (const CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_POINTER);
  }
}

TEST_F(TransactionRoutinesTest, ErrorStepsSetTitlePropertiesAndStatusInOrder) {
  auto manager = CRecordingTransactionManager::Create();
  ReportErrorTransaction(manager, 141, u"Jane Doe", E_ACCESSDENIED);
  LogErrorTransaction(manager, 149, static_cast<HRESULT>(0x80040107));
  // Stops the test here if a transaction is missing, as the indexing below would run past the end.
  ASSERT_EQ(manager->m_started.size(), 2u);
  // 141 and 149 select the two titles. The error code is stored as a signed 32-bit integer, type
  // 3, so E_ACCESSDENIED, 0x80070005, reads as -2147024891. The status has to come last, after the
  // title and the properties are in place.
  const std::vector<std::u16string> reported = {
      u"Title=Deleting messages",
      u"Property Mailbox=8:Jane Doe",
      u"Property HRESULT=3:-2147024891",
      u"Status=2",
  };
  EXPECT_EQ(manager->m_started[0]->m_steps, reported);
  // The same steps without a mailbox, since LogErrorTransaction is given no name.
  const std::vector<std::u16string> logged = {
      u"Title=Deleting completed tasks",
      u"Property HRESULT=3:-2147221241",
      u"Status=2",
  };
  EXPECT_EQ(manager->m_started[1]->m_steps, logged);

  try {
    LogErrorTransaction(nullptr, 149, E_FAIL);
    ADD_FAILURE() << "a null manager was accepted";
  } catch (const CAtlException& e) {
    EXPECT_EQ(e.m_hr, E_POINTER);
  }
}

}  // namespace
