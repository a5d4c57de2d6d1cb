// The workers of a run with a scripted mailbox processor in place of the
// engine's: the order in which the work list hands out its items, the mailbox
// tables read in batches, and the back-off after failed items on a clock of
// the test's own.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CScriptedMailboxProcessor.h"
#include "CTarvelControl.h"
#include "FaultInjector.h"
#include "ProcessingTest.h"
#include "Registry.h"
#include "Win32.h"

namespace {

using qn::store::FaultInjector;
using Outcome = CScriptedMailboxProcessor::Outcome;
using Calls = std::vector<std::u16string>;

constexpr HRESULT kResetFailed = static_cast<HRESULT>(0x8004BEEFu);
constexpr DWORD kScanLatency = 1000;  // "MailboxScanLatency" of every test, in ms

class WorkerTest : public ProcessingTest {
 protected:
  static constexpr const char16_t* kExch3Dn = u"/o=Org/ou=Second Administrative Group/cn=Servers/cn=EXCH3";
  static constexpr const char16_t* kExch2Dn = u"/o=Org/ou=Second Administrative Group/cn=Servers/cn=exch2";
  static constexpr ULONG kExch3Items = 42;

  // Besides EXCH1: a second group whose walk gives EXCH3 before exch2. EXCH3's
  // mailbox table holds 45 rows: 41 users, a mailbox named like EXCH1's SMTP
  // connector and its three system mailboxes, which sort last.
  static void SetUpTestSuite() {
    ProcessingTest::SetUpTestSuite();
    static const bool made = [] {
      auto db = Organisation();
      const int64_t group = db->AddGroup(u"Second Administrative Group");
      const int64_t exch3 = db->AddStore(db->AddServer(group, u"EXCH3", kExch3Dn), false, u"Mailbox Store (EXCH3)");
      for (int i = 0; i < 41; ++i) {
        char n[3];
        std::snprintf(n, sizeof n, "%02d", i);
        const std::u16string number(n, n + 2);
        db->AddMailbox(exch3, u"Mailbox " + number, u"mb" + number, u"mb" + number + u"@example.com",
                       u"/o=Org/cn=mb" + number);
      }
      db->AddMailbox(exch3, u"SMTP (EXCH1-{4A1B2C3D})", u"", u"", u"/o=Org/cn=smtp-exch1");
      db->AddSystemMailboxes(exch3);
      const int64_t exch2 = db->AddStore(db->AddServer(group, u"exch2", kExch2Dn), false, u"Mailbox Store (exch2)");
      db->AddMailbox(exch2, u"Ümit ÜNAL", u"uemit", u"uemit@example.com", u"/o=Org/cn=uemit");
      return true;
    }();
    ASSERT_TRUE(made);
  }

  void SetUp() override {
    ProcessingTest::SetUp();
    SetProductDword(u"Multithread", 0);  // one worker, so that the order of the calls is the list's
    SetProductDword(u"MailboxScanLatency", kScanLatency / 1000);
  }

  void TearDown() override {
    if (m_control) {
      SwitchOff();
      Control()->SetStopWaitForTesting(nullptr);
    }
    if (m_processorCookie) CoRevokeClassObject(m_processorCookie);
    ProcessingTest::TearDown();
  }

  CTarvelControl* Control() { return static_cast<CTarvelControl*>(m_control.p); }

  void UseProcessor(std::vector<Outcome> script, Outcome afterwards) {
    if (m_processorCookie) CoRevokeClassObject(m_processorCookie);
    m_processorCookie = CScriptedMailboxProcessor::Register(std::move(script), afterwards);
    ASSERT_NE(0u, m_processorCookie);
  }

  void Select(std::optional<ProcessingStatus> exch1, std::optional<ProcessingStatus> exch2,
              std::optional<ProcessingStatus> exch3, bool ownMailbox, ProcessingStatus publicFolders) {
    CComPtr<ITarvelServerList> servers;
    ASSERT_EQ(S_OK, m_control->get_Servers(&servers));
    ASSERT_EQ(S_OK, servers->Clear());
    const std::pair<const char16_t*, std::optional<ProcessingStatus>> entries[] = {
        {u"EXCH1", exch1}, {u"exch2", exch2}, {u"EXCH3", exch3}};
    for (const auto& [name, status] : entries) {
      if (!status) continue;
      CComPtr<ITarvelServer> server;
      ASSERT_EQ(S_OK, servers->Add(Text(name), &server));
      ASSERT_EQ(S_OK, server->put_SelectedForProcessing(*status));
    }
    ASSERT_EQ(S_OK, m_control->put_MyMailboxSelectedForProcessing(ownMailbox ? VARIANT_TRUE : VARIANT_FALSE));
    ASSERT_EQ(S_OK, m_control->put_PublicFoldersSelectedForProcessing(publicFolders));
  }

  int Completes() {
    const std::vector<std::string> events = m_recorder->Events();
    return static_cast<int>(std::count(events.begin(), events.end(), "complete"));
  }

  ULONG Max() {
    ULONG value = 0;
    EXPECT_EQ(S_OK, m_progress->get_Max(&value));
    return value;
  }

  // The rows of the normal manager whose title starts with `prefix`, in order.
  std::vector<Row> Rows(std::u16string_view prefix) {
    std::vector<Row> found = ProcessingTest::Rows();
    std::erase_if(found, [&](const Row& row) { return row.title.compare(0, prefix.size(), prefix) != 0; });
    return found;
  }

  DWORD m_processorCookie = 0;
};

std::u16string Entry(std::u16string server, std::u16string dn, std::u16string account, std::u16string email) {
  return server + u"|" + dn + u"/cn=microsoft private mdb|" + account + u"|" + email;
}

// One worker takes the items in the list's order: the own mailbox and the
// public folders first, then the servers by their lower-cased names whatever
// the walk's order, each server's mailboxes in its table's order without its
// system mailboxes; display names lower-cased from A to Z only, and the
// address the table gives (the mailbox's distinguished name).
TEST_F(WorkerTest, TheListHandsOutItsItemsByServerNameThenTableOrder) {
  Select(std::nullopt, std::nullopt, std::nullopt, true, PSChecked);
  UseProcessor({}, Outcome::NotProcessed);
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  m_recorder->WaitForCompletes(1);

  const std::u16string exch1 = u"/o=org/ou=first administrative group/cn=servers/cn=exch1";
  const std::u16string second = u"/o=org/ou=second administrative group/cn=servers/cn=";
  Calls expected = {u"|||",
                    u"public folders",
                    Entry(u"exch1", exch1, u"alice archer", u"/o=Org/cn=alice"),
                    Entry(u"exch1", exch1, u"bob baker", u"/o=Org/cn=bob"),
                    Entry(u"exch1", exch1, u"tarvel service", u"/o=Org/cn=svc-tarvel"),
                    Entry(u"exch2", second + u"exch2", u"Ümit Ünal", u"/o=Org/cn=uemit")};
  for (int i = 0; i < 41; ++i) {
    const std::u16string n{char16_t(u'0' + i / 10), char16_t(u'0' + i % 10)};
    expected.push_back(Entry(u"exch3", second + u"exch3", u"mailbox " + n, u"/o=Org/cn=mb" + n));
  }
  expected.push_back(Entry(u"exch3", second + u"exch3", u"smtp (exch1-{4a1b2c3d})", u"/o=Org/cn=smtp-exch1"));
  EXPECT_EQ(expected, CScriptedMailboxProcessor::Calls());
  EXPECT_EQ(expected.size() + 1, Max());
  EXPECT_EQ(1, Completes());
}

// A pass that works through its list completes; one switched off while the
// engine is in a mailbox is recorded as switched off, and the mailbox the
// engine left is not counted as processed.
TEST_F(WorkerTest, APassCutShortIsSwitchedOffAndItsLastMailboxIsNotCounted) {
  Select(PSNotChecked, PSNotChecked, PSNotChecked, true, PSPartiallyChecked);
  CComPtr<ITarvelPassState> pass;
  ASSERT_EQ(S_OK, m_control->QueryInterface(IID_ITarvelPassState, reinterpret_cast<void**>(&pass)));
  const auto state = [&] {
    PassState value = PassIdle;
    EXPECT_EQ(S_OK, pass->get_State(&value));
    return value;
  };
  const auto mailboxes = [&] {
    ULONG value = 0;
    EXPECT_EQ(S_OK, m_progress->get_Mailboxes(&value));
    return value;
  };

  // The own mailbox and the public folders, both processed.
  UseProcessor({Outcome::Processed, Outcome::Processed}, Outcome::Processed);
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  m_recorder->WaitForCompletes(1);
  EXPECT_EQ(PassComplete, state());
  EXPECT_EQ(2u, mailboxes());
  ULONG first = 0;
  ASSERT_EQ(S_OK, pass->get_Number(&first));
  DATE ended = 0;
  ASSERT_EQ(S_OK, pass->get_Ended(&ended));
  EXPECT_NE(0, ended);
  ASSERT_EQ(S_OK, SwitchOff());
  EXPECT_EQ(PassComplete, state()) << "switched off after its end";

  // The own mailbox, then the public folders until the switch-off.
  ASSERT_EQ(S_OK, m_progress->put_Mailboxes(0));
  UseProcessor({Outcome::Processed}, Outcome::UntilStopped);
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  EXPECT_EQ(PassRunning, state());
  CScriptedMailboxProcessor::WaitUntilExhausted();
  ASSERT_EQ(S_OK, SwitchOff());
  EXPECT_EQ(PassSwitchedOff, state());
  EXPECT_EQ(1u, mailboxes());
  ULONG second = 0;
  ASSERT_EQ(S_OK, pass->get_Number(&second));
  EXPECT_EQ(first + 1, second);
}

// "Activated" that cannot be written leaves the switch made; the failure is
// an error row of the switch.
TEST_F(WorkerTest, AnActivatedRecordThatCannotBeWrittenLeavesTheSwitchAndIsAnErrorRow) {
  Select(PSNotChecked, PSNotChecked, PSNotChecked, true, PSNotChecked);
  UseProcessor({}, Outcome::NotProcessed);
  const size_t before = Rows(u"Activating service").size();
  qn::FailNextRegSetValueForTesting(ERROR_REGISTRY_IO_FAILED);
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  VARIANT_BOOL active = VARIANT_FALSE;
  EXPECT_EQ(S_OK, m_control->get_Active(&active));
  EXPECT_EQ(VARIANT_TRUE, active);
  const std::vector<Row> rows = Rows(u"Activating service");
  ASSERT_EQ(before + 2, rows.size());
  EXPECT_EQ(TSError, rows.back().status);
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_REGISTRY_IO_FAILED), rows.back().hr);
}

// In continuous mode the list starts again from its first item; once a round
// that processed nothing has ended, the next waits the scan latency.
TEST_F(WorkerTest, AContinuousRunGoesRoundTheListAgain) {
  Select(PSNotChecked, PSNotChecked, PSNotChecked, true, PSPartiallyChecked);
  ASSERT_EQ(S_OK, m_control->put_ContinuousMode(VARIANT_TRUE));
  std::mutex mutex;
  std::vector<std::pair<size_t, DWORD>> waits;  // after how many calls, how long
  Control()->SetStopWaitForTesting([&](HANDLE stop, DWORD milliseconds) {
    if (CScriptedMailboxProcessor::Exhausted()) {
      WaitForSingleObject(stop, INFINITE);
      return;
    }
    std::lock_guard lock(mutex);
    waits.emplace_back(CScriptedMailboxProcessor::Calls().size(), milliseconds);
  });
  // Past the script the own mailbox is processed and the worker waits for
  // the switch-off, which may still let it take one more item.
  UseProcessor({Outcome::NotProcessed, Outcome::Failed, Outcome::NotProcessed, Outcome::NotProcessed},
               Outcome::Processed);
  ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
  CScriptedMailboxProcessor::WaitUntilExhausted();
  ASSERT_EQ(S_OK, SwitchOff());
  const Calls calls = CScriptedMailboxProcessor::Calls();
  ASSERT_LE(5u, calls.size());
  EXPECT_EQ(Calls({u"|||", u"public folders", u"|||", u"public folders", u"|||"}),
            Calls(calls.begin(), calls.begin() + 5));
  // The public folders count as processed unless they fail: the second round
  // processed them, the first did not.
  const std::vector<std::pair<size_t, DWORD>> expected = {{2, kScanLatency}, {4, kScanLatency}};
  EXPECT_EQ(expected, waits);
}

// A mailbox table is read 20 rows at a time until a read gives none: failing
// the nth read shows how many mailboxes the reads before it gave. A failed
// read fails its server's scan, whose mailboxes found so far stay.
TEST_F(WorkerTest, AMailboxTableIsReadTwentyRowsAtATime) {
  struct Case {
    unsigned failingRead;
    ULONG items;
    bool scanFails;
  };
  const Case cases[] = {{1, 0, true}, {2, 20, true}, {3, 40, true}, {4, kExch3Items, true}, {5, kExch3Items, false}};
  Select(PSNotChecked, PSNotChecked, std::nullopt, false, PSNotChecked);
  UseProcessor({}, Outcome::NotProcessed);
  int completes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failingRead);
    FaultInjector::Instance().Reset();
    FaultInjector::Instance().FailCall("IMAPITable::QueryRows", c.failingRead, E_FAIL);
    const size_t scansBefore = Rows(u"Scanning mailbox list... (EXCH3)").size();
    ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
    EXPECT_EQ(c.items + 1, Max());
    m_recorder->WaitForCompletes(++completes);
    ASSERT_EQ(S_OK, SwitchOff());
    const std::vector<Row> scans = Rows(u"Scanning mailbox list... (EXCH3)");
    ASSERT_EQ(scansBefore + 1, scans.size());
    EXPECT_EQ(c.scanFails ? TSError : TSComplete, scans.back().status);
    EXPECT_EQ(c.scanFails ? E_FAIL : S_OK, scans.back().hr);
  }
}

// After a failed item in continuous mode the workers try to recover the
// session until the failures in a row reach "ProblemMailboxThreshold"; from
// then on, or when the recovery fails, each failure is logged as a possible
// environmental problem and waits "EnvironmentalProblemWait". Only a
// processed item starts the count again; in a one-off run a failure is only
// counted.
TEST_F(WorkerTest, FailedItemsBackOffByTheirCountInARow) {
  constexpr Outcome fail = Outcome::Failed;
  constexpr Outcome done = Outcome::Processed;
  constexpr HRESULT kItem = CScriptedMailboxProcessor::kItemFailed;
  struct Case {
    const char* what;
    std::vector<Outcome> script;
    bool continuous;
    std::optional<DWORD> threshold;
    std::optional<DWORD> problemWait;
    unsigned failingReset;  // 0: none fails
    uint64_t resets;
    std::vector<HRESULT> problems;
    std::vector<DWORD> problemWaits;
  };
  const Case cases[] = {
      {"four failures recover", {fail, fail, fail, fail}, true, {}, {}, 0, 4, {}, {}},
      {"the fifth waits five minutes", {fail, fail, fail, fail, fail}, true, {}, {}, 0, 4, {kItem}, {300000}},
      {"and so does the sixth",
       {fail, fail, fail, fail, fail, fail},
       true,
       {},
       {},
       0,
       4,
       {kItem, kItem},
       {300000, 300000}},
      {"a processed item starts again",
       {fail, fail, fail, fail, done, fail, fail, fail, fail, fail},
       true,
       {},
       {},
       0,
       8,
       {kItem},
       {300000}},
      {"a failed recovery", {fail, fail}, true, {}, {}, 2, 1, {kResetFailed}, {300000}},
      {"threshold and wait of the key", {fail, fail}, true, 2, 42, 0, 1, {kItem}, {42000}},
      {"a one-off run", {fail, fail}, false, {}, {}, 0, 0, {}, {}},
  };
  Select(PSNotChecked, PSNotChecked, PSNotChecked, true, PSChecked);
  std::mutex mutex;
  std::vector<DWORD> waits;
  Control()->SetStopWaitForTesting([&](HANDLE stop, DWORD milliseconds) {
    // Past the script the worker waits for the switch-off.
    if (CScriptedMailboxProcessor::Exhausted()) {
      WaitForSingleObject(stop, INFINITE);
      return;
    }
    std::lock_guard lock(mutex);
    if (milliseconds != kScanLatency) waits.push_back(milliseconds);
  });
  int completes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetProductDword(u"ProblemMailboxThreshold", c.threshold);
    SetProductDword(u"EnvironmentalProblemWait", c.problemWait);
    ASSERT_EQ(S_OK, m_control->put_ContinuousMode(c.continuous ? VARIANT_TRUE : VARIANT_FALSE));
    FaultInjector::Instance().Reset();
    if (c.failingReset) FaultInjector::Instance().FailCall("IFennickMailStore2::Reset", c.failingReset, kResetFailed);
    waits.clear();
    const size_t problemsBefore = Rows(u"Possible environmental problem").size();
    UseProcessor(c.script, done);
    ASSERT_EQ(S_OK, m_control->put_Active(VARIANT_TRUE));
    if (c.continuous)
      CScriptedMailboxProcessor::WaitUntilExhausted();
    else
      m_recorder->WaitForCompletes(completes + 1);
    ASSERT_EQ(S_OK, SwitchOff());
    completes = Completes();

    EXPECT_EQ(c.resets, FaultInjector::Instance().StoreResets());
    std::vector<HRESULT> problems;
    const std::vector<Row> rows = Rows(u"Possible environmental problem");
    for (auto row = rows.begin() + static_cast<ptrdiff_t>(problemsBefore); row != rows.end(); ++row) {
      EXPECT_EQ(u"Possible environmental problem detected. 5 minute timeout in operation...", row->title);
      EXPECT_EQ(TSError, row->status);
      problems.push_back(row->hr);
    }
    EXPECT_EQ(c.problems, problems);
    std::lock_guard lock(mutex);
    EXPECT_EQ(c.problemWaits, waits);
  }
}

}  // namespace
