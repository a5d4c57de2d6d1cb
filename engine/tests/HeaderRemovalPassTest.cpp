// The Internet-header pass of the attachment processor over Alice's Inbox:
// what it removes, counts, estimates and records, where it stops, and where
// each failure is recorded.
#include <functional>
#include <latch>
#include <thread>

#include "RemovalPassFixture.h"

namespace removal_pass_test {
namespace {

using qn::store::WalkKind;

constexpr double kHeaderBytes = 501;  // 500 characters and the terminator, as PT_STRING8

PropMap Headers(size_t length, bool internetContent) {
  PropMap props{{PROP_ID(PR_TRANSPORT_MESSAGE_HEADERS_W), PropValue::Text(std::u16string(length, u'h'))}};
  if (internetContent) props[PROP_ID(PR_INTERNET_CONTENT)] = PropValue::Binary(std::vector<uint8_t>(64, 'i'));
  return props;
}

class HeaderRemovalPassTest : public RemovalPassFixture {
 protected:
  void SetUp() override {
    RemovalPassFixture::SetUp();
    ASSERT_EQ(m_options->put_DeleteInternetHeaders(VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_options->put_InternetHeaderRetention(30), S_OK);
  }

  // The candidates, in the order the pass meets them (undated first, then
  // oldest first): u v a b s y z; n has no headers and is no row.
  void AddSamples() {
    m_u = Add({u"u", -1, 31, Headers(500, true)});
    m_v = Add({u"v", -1, 5, Headers(500, true)});
    m_a = Add({u"a", 40, -1, Headers(500, true)});
    m_b = Add({u"b", 35, -1, Headers(300, false)});
    m_s = Add({u"s", 33, -1, Headers(200, true), {}, u"IPM.Note.SMIME"});
    m_n = Add({u"n", 50, -1});
    m_y = Add({u"y", 10, -1, Headers(100, true)});
    m_z = Add({u"z", 2, -1, Headers(100, true)});
  }

  bool HasHeaders(int64_t message) { return Stored(message, PR_TRANSPORT_MESSAGE_HEADERS_W).has_value(); }

  int64_t m_u = 0, m_v = 0, m_a = 0, m_b = 0, m_s = 0, m_n = 0, m_y = 0, m_z = 0;
};

// Analysis counts and estimates and changes nothing; processing removes the
// same headers, saves the messages and records the measured savings; a
// second processing run finds no candidate but the signed one.
TEST_F(HeaderRemovalPassTest, AnalysisEstimatesAndProcessingRemoves) {
  AddSamples();
  // z would fail if it were fetched: the loop ends at y.
  FaultInjector::Instance().FailRow(WalkKind::Messages, 6, MAPI_E_CALL_FAILED);
  for (bool analysis : {true, false}) {
    SCOPED_TRACE(analysis ? "analysis" : "processing");
    const LONG sizeOfU = MessageSize(m_u);
    ASSERT_EQ(Run(analysis), S_OK);

    // Analysis: the header's ANSI size where the message came over the
    // Internet, else 0. Processing: what the message shrank by.
    const double savingU = analysis ? kHeaderBytes : 1002, savingA = savingU;
    const double savingB = analysis ? 0 : 602;
    const double total = savingU + savingA + savingB;
    const auto steps = Steps();
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(steps[0].title, u"Scanning folder 'Inbox' for internet headers older than 30 day(s)");
    EXPECT_EQ(steps[0].status, TSComplete);
    EXPECT_EQ(steps[0].mailbox, kMailbox);
    EXPECT_EQ(steps[0].saving, total);
    const struct {
      const char16_t* subject;
      double saving;
    } removed[] = {{u"u", savingU}, {u"a", savingA}, {u"b", savingB}};
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const std::u16string subject = removed[i].subject;
      EXPECT_TRUE(steps[i + 1].title.starts_with(u"Removed Internet headers from item '" + subject + u"' ("));
      EXPECT_TRUE(steps[i + 1].title.ends_with(u") saving " +
                                               qn::engine::FormatSize(static_cast<ULONGLONG>(removed[i].saving))));
      EXPECT_EQ(steps[i + 1].status, TSComplete);
      EXPECT_EQ(steps[i + 1].mailbox, kMailbox);
      // A message that saved nothing has no "Saving" in processing mode.
      EXPECT_EQ(steps[i + 1].saving, removed[i].saving == 0 && !analysis ? -1 : removed[i].saving);
    }
    EXPECT_EQ(steps[1].title, u"Removed Internet headers from item 'u' (" + qn::engine::FormatSize(sizeOfU) +
                                  u") saving " + qn::engine::FormatSize(static_cast<ULONGLONG>(savingU)));
    EXPECT_EQ(steps[4].title, u"The mail 's' is signed and/or encrypted and cannot be processed.");
    EXPECT_EQ(steps[4].status, TSComplete);
    EXPECT_EQ(steps[5].title,
              u"Scanned folder 'Inbox' for Internet headers older than 30 day(s). Removed headers "
              u"from 3 items saving " +
                  qn::engine::FormatSize(static_cast<ULONGLONG>(total)));
    EXPECT_EQ(steps[5].status, TSComplete);
    EXPECT_EQ(steps[5].mailbox, kMailbox);
    EXPECT_EQ(steps[5].saving, total);

    EXPECT_EQ(Counter(&ITVStatistics::get_InternetHeadersRemoved), 3u);
    EXPECT_EQ(Counter(&ITVStatistics::get_InternetHeadersRemovedSS), static_cast<ULONGLONG>(total));
    EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), 4u);
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);
    for (int64_t message : {m_u, m_a, m_b}) EXPECT_EQ(HasHeaders(message), analysis);
    for (int64_t message : {m_v, m_s, m_y, m_z}) EXPECT_TRUE(HasHeaders(message));
  }

  // Nothing left to remove: the signed message is met again, the rest stay.
  ASSERT_EQ(Run(false), S_OK);
  EXPECT_EQ(Titles(), (std::vector<std::u16string>{
                          u"Scanned folder 'Inbox' for Internet headers older than 30 day(s). No suitable items found.",
                          u"The mail 's' is signed and/or encrypted and cannot be processed."}));
  EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), 1u);
}

// With the switch off the pass records nothing (the HTML pass keeps the run going).
TEST_F(HeaderRemovalPassTest, SwitchedOffTouchesNothing) {
  AddSamples();
  ASSERT_EQ(m_options->put_DeleteInternetHeaders(VARIANT_FALSE), S_OK);
  ASSERT_EQ(m_options->put_DeleteHTMLFormatting(VARIANT_TRUE), S_OK);
  ASSERT_EQ(Run(false), S_OK);
  for (const auto& title : Titles()) EXPECT_EQ(title.find(u"nternet headers"), std::u16string::npos);
  EXPECT_EQ(Counter(&ITVStatistics::get_InternetHeadersRemoved), 0u);
  for (int64_t message : {m_u, m_a, m_b}) EXPECT_TRUE(HasHeaders(message));
}

// Each failure is recorded on its own level, counted once, resets the store
// once, and the pass goes on with the next row.
TEST_F(HeaderRemovalPassTest, FailuresAreRecordedWhereTheyHappen) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<std::u16string> titles;  // "" for a title the case does not check
    std::vector<LONG> statuses;
    size_t failedStep;
    HRESULT hr;
    ULONGLONG errors;
  };
  const std::u16string scanning = u"Scanning folder 'Inbox' for internet headers older than 30 day(s)";
  const std::vector<Case> cases = {
      {"a message fails before its transaction",
       [] { FaultInjector::Instance().FailCall("IFennickMailItem::get_SubmitTime", 3, E_FAIL); },
       {scanning, u"", u"Preprocessing message for Internet header removal", u"", u"", u""},
       {TSComplete, TSComplete, TSError, TSComplete, TSComplete, TSComplete},
       2,
       E_FAIL,
       1},
      {"a message fails after its transaction",
       [] { FaultInjector::Instance().FailCall("IFennickMailMessage::Save", 1, E_ACCESSDENIED); },
       {scanning, u"Removing internet headers from item 'u'", u"", u"", u"", u""},
       {TSComplete, TSError, TSComplete, TSComplete, TSComplete, TSComplete},
       1,
       E_ACCESSDENIED,
       1},
      {"a fetch fails: no summary",
       [] { FaultInjector::Instance().FailRow(WalkKind::Messages, 2, MAPI_E_CALL_FAILED); },
       {scanning, u"", u"", u""},
       {TSError, TSComplete, TSComplete, TSComplete},
       0,
       MAPI_E_CALL_FAILED,
       1},
      {"fetches keep failing: the loop gives up before the old message behind them",
       [this] {
         Add({u"late", 32, -1, Headers(100, true)});
         for (unsigned row = 0; row < 5; ++row) FaultInjector::Instance().FailRow(WalkKind::Messages, row, E_FAIL);
       },
       {scanning},
       {TSError},
       0,
       E_FAIL,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AddSamples();
    c.arrange();
    ASSERT_EQ(Run(false), S_OK);
    const auto steps = Steps();
    ASSERT_EQ(steps.size(), c.titles.size());
    ExpectFailureRecorded(steps, c.titles, c.statuses, c.failedStep, c.hr, c.errors);
  }
}

// The one processor serves two workers at once, Alice's and Bob's mailbox,
// both passes on: each run keeps its own state and records under its own
// mailbox name; the shared counters add up.
TEST_F(HeaderRemovalPassTest, TwoWorkersOnTwoMailboxesAtOnce) {
  ASSERT_EQ(m_options->put_DeleteHTMLFormatting(VARIANT_TRUE), S_OK);
  ASSERT_EQ(m_options->put_HTMLFormattingRetention(30), S_OK);
  const int64_t bobInbox = org->db->DefaultFolder(org->bob, qn::store::FolderRole::Inbox)->id;
  PropMap both = Headers(500, true);
  both[PROP_ID(PR_HTML)] = PropValue::Binary(std::vector<uint8_t>(4000, '<'));
  both[PROP_ID(PR_BODY_W)] = PropValue::Text(u"plain");
  for (int i = 0; i < 4; ++i) {
    Add({u"alice" + std::u16string(1, u'0' + i), 40, -1, both});
    Add({u"bob" + std::u16string(1, u'0' + i), 40, -1, both}, bobInbox);
  }
  CComPtr<IFennickMailSession2> bobSession = LoggedOnSession();
  ASSERT_EQ(bobSession->OpenMailbox(CComBSTR(u"EXCH1"), CComBSTR(u"/o=Org/cn=EXCH1/cn=Microsoft Private MDB"),
                                    CComBSTR(u"bob"), CComBSTR(u"")),
            S_OK);
  m_host->AnswerFolder(u"Inbox", VARIANT_TRUE, VARIANT_FALSE);

  IFennickMailSession2* sessions[] = {session, bobSession};
  HRESULT results[] = {E_FAIL, E_FAIL};
  std::latch ready(2);
  std::vector<std::thread> workers;
  for (int w = 0; w < 2; ++w) {
    workers.emplace_back([&, w] {
      ComApartmentScope apartment;
      ready.arrive_and_wait();  // both runs under way together
      results[w] = m_processor->ProcessMailbox(sessions[w]);
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(results[0], S_OK);
  EXPECT_EQ(results[1], S_OK);

  EXPECT_EQ(Counter(&ITVStatistics::get_InternetHeadersRemoved), 8u);
  EXPECT_EQ(Counter(&ITVStatistics::get_HTMLFormattingRemoved), 8u);
  EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), 16u);
  EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);
  int alice = 0, bob = 0;
  for (const Step& step : Steps()) {
    EXPECT_EQ(step.status, TSComplete) << std::string(step.title.begin(), step.title.end());
    if (step.title.find(u"'alice") != std::u16string::npos) {
      EXPECT_EQ(step.mailbox, u"Alice Archer");
      ++alice;
    }
    if (step.title.find(u"'bob") != std::u16string::npos) {
      EXPECT_EQ(step.mailbox, u"Bob Baker");
      ++bob;
    }
  }
  EXPECT_EQ(alice, 8);  // a header and an HTML step for each message
  EXPECT_EQ(bob, 8);
}

}  // namespace
}  // namespace removal_pass_test
