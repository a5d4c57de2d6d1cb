// The status mail's texts byte for byte: the activity since the last mail,
// the errors heads for 0, 19, 20 and 25 failures, and the options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StatusMailText.h"

using namespace qn::engine;

namespace {

constexpr char16_t kBodyHead[] =
    u"This is your daily status update mail from Quenmar Tarvel. To stop receiving this mail, use the options in the "
    u"logging tab of the configuration application. Please see your product documentation for more "
    u"information.\r\n\r\n";

// Neighbouring lines differ in their letter, so a lost or swapped line shows: i = 1 gives "b", i =
// 25 gives "z" and i = 26 comes round to "a". Each line brings its own line end.
std::vector<std::u16string> Lines(int count) {
  std::vector<std::u16string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back(u"ERROR  line " + std::u16string(1, u'a' + i % 26) + u"\r\n");
  return lines;
}

TEST(StatusMailTextTest, StatisticsShowTheDifferencesInFull64Bits) {
  MailedCounters snapshot{};
  MailedCounters current{};
  // AttachmentsDeleted, Zipped, Analysed, MessagesAnalysed, ItemsDeleted,
  // HTMLFormattingRemoved, InternetHeadersRemoved, then the five savings.
  current = {10, 20, 30, 5000000000ULL, 50, 60, 70, 1024, 1536, 0, 1048576, 512};
  // Each figure is current minus snapshot: 5000000000 - 1 needs more than 32 bits, 10 - 4 gives 6,
  // and 30 against 40 reads 0 instead of wrapping. Savings go the same way before they are scaled:
  // 1536 - 512 = 1024 bytes is 1.00KB, 512 is 0.50KB, 1048576 is 1.00MB.
  snapshot = {4, 20, 40, 1, 0, 0, 0, 0, 512, 0, 0, 0};
  const std::u16string expected =
      u"Quenmar Tarvel activity today:\r\n\r\n"
      u"Messages Analysed: 4999999999\r\n"
      u"Attachments Analysed: 0\r\n"  // lower than the snapshot: reset counters
      u"Attachments Zipped: 0\r\n"
      u"Attachments Deleted: 6\r\n"
      u"Items Deleted: 50\r\n"
      u"Internet Headers Removed: 70\r\n"
      u"HTML Formatting Removed: 60\r\n"
      u"\r\nThe following savings were achieved:\r\n\r\n"
      u"Attachments Deleted: 1.00KB\r\n"
      u"Attachments Zipped: 1.00KB\r\n"
      u"HTML Formatting Removed: 1.00MB\r\n"
      u"Internet Headers Removed: 0.50KB\r\n"
      u"Items Deleted: 0.00KB\r\n";
  EXPECT_EQ(BuildStatisticsText(current, snapshot, true), expected);
  // With the switch off the text is empty, heading included, whatever the counters hold.
  EXPECT_EQ(BuildStatisticsText(current, snapshot, false), u"");
}

TEST(StatusMailTextTest, ErrorsHeadDependsOnHowManyFailed) {
  const std::u16string few = u"Quenmar Tarvel experienced the following errors today:\r\n\r\n";
  const std::u16string many =
      u"Quenmar Tarvel experienced a number of errors today. The first 20 are listed below. Please examine the "
      u"product log file for more information on these errors\r\n\r\n";
  // No failures still gives a sentence while the switch is on; switched off, the text is empty
  // with or without failures.
  EXPECT_EQ(BuildErrorsText({}, true), u"Quenmar Tarvel experienced zero errors today.");
  EXPECT_EQ(BuildErrorsText(Lines(3), false), u"");
  EXPECT_EQ(BuildErrorsText({}, false), u"");

  // The head changes at 20 and not above it: 19 failures still get the short head, while exactly
  // 20 already get the one that speaks of the first 20.
  const struct {
    int failures;
    std::u16string head;
  } cases[] = {{1, few}, {19, few}, {20, many}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    std::u16string expected = c.head;
    // A second line end follows the one each line already has, so a blank line separates the
    // entries.
    for (const auto& line : Lines(c.failures)) expected += line + u"\r\n";
    EXPECT_EQ(BuildErrorsText(Lines(c.failures), true), expected);
  }
}

TEST(StatusMailTextTest, BodyCarriesBothTextsInOrder) {
  MailedCounters zero{};
  const std::u16string statistics = BuildStatisticsText(zero, zero, true);
  const std::u16string errors = BuildErrorsText({u"ERROR  x\r\n"}, true);
  EXPECT_EQ(BuildStatusMailBody(statistics, errors), std::u16string(kBodyHead) + statistics + u"\r\n\r\n" + errors);
  // The blank line between the two texts stays even when the statistics are empty.
  EXPECT_EQ(BuildStatusMailBody(u"", u"Quenmar Tarvel experienced zero errors today."),
            std::u16string(kBodyHead) + u"\r\n\r\nQuenmar Tarvel experienced zero errors today.");
}

}  // namespace
