// The housekeeping processor over sample mailboxes of the mail-object
// library: what it deletes, counts and records, which questions it asks the
// host, and what it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CRecordingTransaction.h"
#include "CTestHost.h"
#include "MessageListCallbacks.h"
#include "OrgTestEnvironment.h"
#include "QnTarvelLib.h"
#include "RecordedStep.h"

namespace {

using namespace qn::engine;
using qn::store::FaultInjector;
using qn::store::FolderRole;
using qn::store::PropMap;
using qn::store::PropValue;
using qn::store::testing::LoggedOnSession;
using qn::store::testing::Subjects;
using Question = CTestHost::Question;
using Step = RecordedStep;

// Continue questions asked on Alice's worker; -1 on every other thread.
thread_local int t_aliceContinues = -1;

// The mailbox processor's part in the questions: relays the housekeeping
// processor's questions to the host. A test may hold a Continue question back.
class CRelaySink : public CComObjectRootEx<CComMultiThreadModel>, public ITVBestPractisesAdvise {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CRelaySink)
    COM_INTERFACE_ENTRY(ITVBestPractisesAdvise)
  END_COM_MAP()

  static CComPtr<CComObject<CRelaySink>> Create(ITVMailboxProcessorAdvise* host) {
    // ATL's CreateInstance hands the object back with a reference count of zero; the CComPtr built
    // on return takes the first reference. Nothing may take and drop a reference in between, or
    // the object would delete itself.
    CComObject<CRelaySink>* object = nullptr;
    CComObject<CRelaySink>::CreateInstance(&object);
    object->m_host = host;
    return CComPtr<CComObject<CRelaySink>>(object);
  }

  STDMETHODIMP QueryBestPractisesContinue(VARIANT_BOOL* pfContinue) override {
    // Runs on the thread of the worker that asks, before the host sees the question, so blocking
    // here holds up that worker's run. The test for an empty function matters because calling one
    // throws std::bad_function_call.
    if (beforeContinue) beforeContinue();
    return m_host->QueryContinue(pfContinue);
  }
  STDMETHODIMP QueryBestPractisesProcessMailbox(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) override {
    return m_host->QueryProcessMailbox(pStore, pfProcess);
  }
  STDMETHODIMP QueryBestPractisesProcessFolder(IFennickMailStore* pStore, IFennickMailFolder* pFolder,
                                               VARIANT_BOOL* pfProcess) override {
    return m_host->QueryProcessFolder(pStore, pFolder, pfProcess);
  }

  // Has no lock around it, so set it before the workers start and leave it alone until they have
  // been joined.
  std::function<void()> beforeContinue;

 private:
  CComPtr<ITVMailboxProcessorAdvise> m_host;
};

// The recording manager made safe for several workers.
class CLockedManager : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQnTransactionManager> {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CLockedManager)
    COM_INTERFACE_ENTRY(IQnTransactionManager)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static CComPtr<CComObject<CLockedManager>> Create() {
    CComObject<CLockedManager>* object = nullptr;
    CComObject<CLockedManager>::CreateInstance(&object);
    object->inner = CRecordingTransactionManager::Create();
    return CComPtr<CComObject<CLockedManager>>(object);
  }

  STDMETHODIMP Observe(IQnTransactionManagerObserver*, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Unobserve(ULONG) override { return E_NOTIMPL; }
  // The lock covers only the start of a transaction. Steps() and RunAfresh() reach into
  // inner->m_started without it, so they may be called only while no worker is running.
  STDMETHODIMP StartTransaction(IQnTransaction** pVal) override {
    std::lock_guard lock(m_mutex);
    return inner->StartTransaction(pVal);
  }
  STDMETHODIMP get_Transaction(ULONG, IQnTransaction**) override { return E_NOTIMPL; }
  STDMETHODIMP Close() override { return S_OK; }
  STDMETHODIMP get_Transactions(IUnknown**) override { return E_NOTIMPL; }

  CComPtr<CComObject<CRecordingTransactionManager>> inner;

 private:
  std::mutex m_mutex;
};

// Wires a processor to a recording manager, a statistics object and a host that answers through
// the relay sink. Tests switch rules on through options, run ProcessMailbox, then compare the
// host's log, the recorded steps, the counters and the folder contents. Several tests call
// TearDown() and SetUp() themselves to get a new processor and host for each case.
class BestPractisesTest : public OrgTestEnvironment {
 public:
  void SetUp() override {
    OrgTestEnvironment::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so the failure has to
    // be checked for here before its results are used.
    if (HasFatalFailure()) return;
    ASSERT_EQ(CreateEngineObject(CLSID_TVBestPractises, &processor), S_OK);
    ASSERT_EQ(CreateEngineObject(CLSID_TVStatistics, &statistics), S_OK);
    manager = CLockedManager::Create();
    ASSERT_EQ(processor->put_TransactionManager(manager), S_OK);
    ASSERT_EQ(processor->put_Statistics(statistics), S_OK);
    // The options and periods objects come from the processor itself, so what a test puts into
    // them later governs that processor's next run.
    ASSERT_EQ(processor->get_Options(&options), S_OK);
    ASSERT_EQ(options->get_RetentionPeriods(&periods), S_OK);
    host = CTestHost::Create();
    sink = CRelaySink::Create(host);
    ASSERT_EQ(processor->Advise(sink, &connection), S_OK);
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp failed, so the processor may never have been
    // created.
    if (processor) processor->Unadvise(connection);
    // Releasing also sets each pointer to null. A test that calls SetUp() again needs that,
    // because ATL's CComPtr asserts in debug builds when its address is taken while it still holds
    // an object.
    sink.Release();
    host.Release();
    periods.Release();
    options.Release();
    processor.Release();
    statistics.Release();
    manager.Release();
    OrgTestEnvironment::TearDown();
  }

  int64_t Folder(int64_t mailbox, FolderRole role) { return org->db->DefaultFolder(mailbox, role)->id; }

  // A message; daysAgo < 0 leaves it without a submit time.
  void Add(int64_t folder, const std::u16string& subject, double daysAgo, std::vector<int> attachmentSizes = {},
           const std::u16string& messageClass = u"IPM.Note") {
    PropMap props{{PROP_ID(PR_SUBJECT_W), PropValue::Text(subject)},
                  {PROP_ID(PR_MESSAGE_CLASS_W), PropValue::Text(messageClass)}};
    // Days are counted back from kNow and may be fractions, which lets a test place an item just
    // inside a cut-off, such as 29.9 days against 30.
    if (daysAgo >= 0) props[PROP_ID(PR_CLIENT_SUBMIT_TIME)] = PropValue::SysTime(FileTimeOf(kNow - daysAgo));
    std::vector<PropMap> attachments;
    for (int size : attachmentSizes)
      attachments.push_back({{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(size, 'z'))},
                             {PROP_ID(PR_ATTACH_LONG_FILENAME_W), PropValue::Text(subject + u".txt")},
                             {PROP_ID(PR_ATTACH_SIZE), PropValue::Long(size)},
                             {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}});
    org->db->CreateMessage(folder, props, attachments);
  }

  // The subjects left in a folder, sorted.
  std::u16string Left(int64_t folder) {
    // Joins the subjects into one string and sorts its characters, not the subjects. That is exact
    // only for one-letter subjects: "ab" and "c" would give the same "abc" as "a", "b" and "c".
    std::u16string out;
    for (const auto& row : Rows(folder)) out += row.values[0].AsText();
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<qn::store::TableRow> Rows(int64_t folder) {
    // The subject is the only column asked for, so callers find it in values[0].
    const std::vector<ULONG> tags{PR_SUBJECT_W};
    return org->db->ContentsRows(folder, tags, nullptr);
  }

  void SwitchOn(std::initializer_list<HRESULT (STDMETHODCALLTYPE ITVBestPractisesOptions::*)(VARIANT_BOOL)> rules) {
    // The setter is called through (*options).* because CComPtr has no ->* operator. A failed
    // assertion leaves only this helper; the calling test goes on.
    for (auto rule : rules) ASSERT_EQ(((*options).*rule)(VARIANT_TRUE), S_OK);
  }

  // One run of the mailbox in the mode given, its steps and counts from nothing.
  void RunAfresh(bool analysis) {
    // Only the steps and the statistics are reset. Options, folder contents and the host's log
    // carry over, so callers that compare both modes run the analysis first, while the items are
    // still there.
    manager->inner->m_started.clear();
    ASSERT_EQ(statistics->Clear(), S_OK);
    ASSERT_EQ(processor->put_AnalysisMode(analysis ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    ASSERT_EQ(processor->ProcessMailbox(session), S_OK);
  }

  std::vector<Step> Steps() {
    std::vector<Step> out;
    // Steps come in the order they were started, with the status and saving they have at the time
    // of this call. A rule's opening step therefore comes first yet already reads TSComplete once
    // the run is over.
    for (const auto& t : manager->inner->m_started) out.push_back(RecordedStep::Of(*t));
    return out;
  }
  std::vector<std::u16string> Titles() {
    std::vector<std::u16string> out;
    for (const auto& s : Steps()) out.push_back(s.title);
    return out;
  }
  ULONGLONG Counter(HRESULT (STDMETHODCALLTYPE ITVStatistics::*get)(ULONGLONG*)) {
    ULONGLONG value = 0;
    // EXPECT, because ASSERT can only be used in functions that return void. A failing getter
    // marks the test as failed and the value is still returned.
    EXPECT_EQ(((*statistics).*get)(&value), S_OK);
    return value;
  }

  CComPtr<ITVBestPractises> processor;
  CComPtr<ITVStatistics> statistics;
  CComPtr<CComObject<CLockedManager>> manager;
  CComPtr<ITVBestPractisesOptions> options;
  CComPtr<ITVRetentionPeriods> periods;
  CComPtr<CComObject<CTestHost>> host;
  CComPtr<CComObject<CRelaySink>> sink;
  ULONG connection = 0;
};

TEST_F(BestPractisesTest, PropertiesAndSinkRegistration) {
  ULONG tag = 0;
  EXPECT_EQ(processor->get_TaskDateProperty(&tag), S_OK);
  EXPECT_EQ(tag, 0x30080040u);
  // VARIANT_TRUE is -1, so a plain 1 is neither of the two VARIANT_BOOL values and is refused.
  EXPECT_EQ(processor->put_AnalysisMode(1), E_INVALIDARG);
  // Starts as VARIANT_TRUE, so reading VARIANT_FALSE shows that the getter wrote the value and
  // that the refused put left the mode unchanged.
  VARIANT_BOOL mode = VARIANT_TRUE;
  EXPECT_EQ(processor->get_AnalysisMode(&mode), S_OK);
  EXPECT_EQ(mode, VARIANT_FALSE);
  CComQIPtr<IMailProcessingProgress> progress(processor);
  EXPECT_TRUE(progress);

  // The fixture's sink took id 0; ids are never reused.
  EXPECT_EQ(connection, 0u);
  ULONG second = 99;
  // The same sink may be registered twice and gets a second id. Only id 1 is removed below; id 0
  // stays for TearDown to remove.
  EXPECT_EQ(processor->Advise(sink, &second), S_OK);
  EXPECT_EQ(second, 1u);
  EXPECT_EQ(processor->Unadvise(1), S_OK);
  EXPECT_EQ(processor->Unadvise(1), E_INVALIDARG);
}

// A store without its second interface: the host is asked about no store,
// then the run fails with E_POINTER and records nothing.
TEST_F(BestPractisesTest, StoreWithoutSecondInterfaceEndsTheRun) {
  SwitchOn({&ITVBestPractisesOptions::put_RemoveSentItems});
  // Has to be set before the session is created on the next line; the fixture's own session was
  // opened without this setting.
  FaultInjector::Instance().SetStoresWithoutStore2(true);
  CComPtr<IFennickMailSession2> plain = LoggedOnSession();
  EXPECT_EQ(processor->ProcessMailbox(plain), E_POINTER);
  EXPECT_EQ(host->Count(Question::ProcessMailbox), 1);
  // A rule is switched on, yet no Continue question is asked: the run ends before it reaches the
  // rules. That is also why a working manager has no step to show for the failure.
  EXPECT_EQ(host->Count(Question::Continue), 0);
  EXPECT_TRUE(manager->inner->m_started.empty());
  // This second failure comes after the counts were checked, so it cannot disturb them.
  EXPECT_EQ(processor->ProcessMailbox(nullptr), E_POINTER);
}

// Processing deletes exactly what is past its age; analysis deletes nothing
// and counts the same items.
TEST_F(BestPractisesTest, AgeRulesDeleteExactlyTheOldItemsOrCountThem) {
  const int64_t sent = Folder(org->alice, FolderRole::SentItems);
  const int64_t deleted = Folder(org->alice, FolderRole::DeletedItems);
  Add(sent, u"a", 40);
  Add(sent, u"b", 30);  // exactly at the cut-off: due
  Add(sent, u"c", 29.9);
  Add(sent, u"d", 1);
  Add(deleted, u"x", 9.5);
  Add(deleted, u"y", 11);
  Add(org->inbox, u"i", 400);  // no rule's folder
  // No submit time but a recent creation time: sorted first, passed over
  // without ending the walk.
  org->db->CreateMessage(sent, {{PROP_ID(PR_SUBJECT_W), PropValue::Text(u"n")},
                                {PROP_ID(PR_CREATION_TIME), PropValue::SysTime(FileTimeOf(kNow - 1))}});
  ASSERT_EQ(periods->put_SentItems(30), S_OK);
  ASSERT_EQ(periods->put_DeletedItems(10), S_OK);
  SwitchOn({&ITVBestPractisesOptions::put_RemoveSentItems, &ITVBestPractisesOptions::put_RemoveDeletedItems});

  // Analysis has to come first, since processing removes the items that both passes must count.
  for (bool analysis : {true, false}) {
    SCOPED_TRACE(analysis ? "analysis" : "processing");
    ASSERT_NO_FATAL_FAILURE(RunAfresh(analysis));

    EXPECT_EQ(Left(sent), analysis ? u"abcdn" : u"cdn");
    EXPECT_EQ(Left(deleted), analysis ? u"xy" : u"x");
    EXPECT_EQ(Left(org->inbox), u"i");
    // Two from Sent Items (40 and 30 days against 30) and one from Deleted Items (11 days against
    // 10). Items that are kept do not show up in MessagesAnalysed either.
    EXPECT_EQ(Counter(&ITVStatistics::get_ItemsDeleted), 3u);
    EXPECT_EQ(Counter(&ITVStatistics::get_MessagesAnalysed), 3u);
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 0u);

    const auto steps = Steps();
    // Each rule writes an opening step, one step per item and a summary: four steps for Sent Items
    // (start, a, b, summary) and three for Deleted Items (start, y, summary). The older item 'a'
    // comes before 'b'.
    ASSERT_EQ(steps.size(), 7u);
    EXPECT_EQ(steps[0].title, u"Deleting items older than 30 day(s) from 'Sent Items'");
    EXPECT_EQ(steps[0].status, TSComplete);
    EXPECT_EQ(steps[0].mailbox, u"Alice Archer");
    // Fifteen characters reach just past the one-letter subject; the rest of the title is left
    // unchecked here.
    EXPECT_EQ(steps[1].title.substr(0, 15), u"Deleted item 'a");
    EXPECT_EQ(steps[1].mailbox, u"Alice Archer");
    EXPECT_EQ(steps[2].title.substr(0, 15), u"Deleted item 'b");
    EXPECT_EQ(steps[3].title.substr(0, 39), u"2 items older than 30 day(s) deleted fr");
    EXPECT_EQ(steps[3].saving, steps[1].saving + steps[2].saving);
    // The opening step repeats the summary's total, so adding up the savings of the whole list
    // would count the same bytes several times. The size counter is compared with the two
    // summaries alone.
    EXPECT_EQ(steps[0].saving, steps[3].saving);
    EXPECT_EQ(static_cast<ULONGLONG>(steps[3].saving) + static_cast<ULONGLONG>(steps[6].saving),
              Counter(&ITVStatistics::get_ItemsDeletedSS));
    EXPECT_EQ(steps[5].title.substr(0, 15), u"Deleted item 'y");
    if (!analysis) {
      // Run again: nothing is left to delete.
      manager->inner->m_started.clear();
      ASSERT_EQ(processor->ProcessMailbox(session), S_OK);
      // A rule with nothing to delete leaves one step, not an opening step followed by a summary.
      EXPECT_EQ(Titles(), (std::vector<std::u16string>{u"No items older than 30 day(s) found in 'Sent Items'",
                                                       u"No items older than 10 day(s) found in 'Deleted Items'"}));
    }
  }
}

// The rule order and the questions the host is asked, with its answers.
TEST_F(BestPractisesTest, RulesRunInOrderAskingTheHost) {
  struct Case {
    const char* name;
    std::function<void(BestPractisesTest&)> arrange;
    std::vector<std::u16string> questions;
    size_t transactions;
  };
  // One question for the mailbox, then for each of the six rules a Continue followed by its
  // folder. Sent Items appears twice because two rules work on it: deletion by age runs first and
  // attachment removal last.
  const std::vector<std::u16string> all = {u"Mailbox Alice Archer", u"Continue", u"Folder Sent Items",  u"Continue",
                                           u"Folder Deleted Items", u"Continue", u"Folder Junk E-mail", u"Continue",
                                           u"Folder Calendar",      u"Continue", u"Folder Tasks",       u"Continue",
                                           u"Folder Sent Items"};
  const std::vector<Case> cases = {
      {"all on", [](BestPractisesTest&) {}, all, 6},
      {"mailbox refused",
       [](BestPractisesTest& t) { t.host->SetDefault(Question::ProcessMailbox, VARIANT_FALSE); },
       {u"Mailbox Alice Archer"},
       0},
      {"first rule stopped, the next asks again",
       [](BestPractisesTest& t) {
         // The host now says no to each Continue. The expected log holds six of them and no folder
         // question: a no skips the rule being asked about, not the rest of the run.
         t.host->StopAfterContinues(0);
         t.host->SetDefault(Question::Continue, VARIANT_FALSE);
       },
       {u"Mailbox Alice Archer", u"Continue", u"Continue", u"Continue", u"Continue", u"Continue", u"Continue"},
       0},
      {"folders refused",
       [](BestPractisesTest& t) { t.host->SetDefault(Question::ProcessFolder, VARIANT_FALSE); },
       {u"Mailbox Alice Archer", u"Continue", u"Folder Sent Items", u"Continue", u"Folder Deleted Items", u"Continue",
        u"Folder Junk E-mail", u"Continue", u"Folder Calendar", u"Continue", u"Folder Tasks", u"Continue",
        u"Folder Sent Items"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives each case a host with an empty log and default answers. The last SetUp() is matched by
    // the TearDown() that GoogleTest calls after the test body.
    TearDown();
    SetUp();
    SwitchOn({&ITVBestPractisesOptions::put_RemoveSentItems, &ITVBestPractisesOptions::put_RemoveDeletedItems,
              &ITVBestPractisesOptions::put_RemoveJunkEmail, &ITVBestPractisesOptions::put_RemoveOldAppointments,
              &ITVBestPractisesOptions::put_RemoveCompletedTasks, &ITVBestPractisesOptions::put_RemoveSentAttachments});
    // Comes after the rules are switched on and before the run, so a case can change the host's
    // answers in time.
    c.arrange(*this);
    ASSERT_EQ(processor->ProcessMailbox(session), S_OK);
    EXPECT_EQ(host->Log(), c.questions);
    // With everything allowed each rule leaves one transaction, six in all. A rule refused by
    // Continue or by its folder question starts none.
    EXPECT_EQ(manager->inner->m_started.size(), c.transactions);
  }

  // All rules off: one question, nothing recorded.
  TearDown();
  SetUp();
  ASSERT_EQ(processor->ProcessMailbox(session), S_OK);
  EXPECT_EQ(host->Log(), std::vector<std::u16string>{u"Mailbox Alice Archer"});
  EXPECT_TRUE(manager->inner->m_started.empty());
}

// The batch delete: S_FALSE asks Continue and goes on with the same walk; a
// stop between batches keeps what was deleted and still writes the summary.
TEST_F(BestPractisesTest, BatchLoopAsksBetweenBatches) {
  struct Case {
    LONG continues;  // -1: no limit
    size_t left;
    LONG questions;
  };
  // Batches hold 100 items. Without a limit the host is asked once before the rule and once after
  // each of the three full batches, four times, and only 'n' is left. With a limit of 2, the third
  // question, after the second batch, gets a no: 200 items are gone and 101 of the 301 remain.
  for (const Case& c : {Case{-1, 1, 4}, Case{2, 101, 3}}) {
    SCOPED_TRACE(c.continues);
    TearDown();
    SetUp();
    const int64_t junk = Folder(org->alice, FolderRole::JunkEmail);
    for (int i = 0; i < 300; ++i) Add(junk, u"o", 50);
    Add(junk, u"n", 1);
    ASSERT_EQ(periods->put_Junk(30), S_OK);
    SwitchOn({&ITVBestPractisesOptions::put_RemoveJunkEmail});
    if (c.continues >= 0) host->StopAfterContinues(c.continues);
    ASSERT_EQ(processor->ProcessMailbox(session), S_OK);
    EXPECT_EQ(Rows(junk).size(), c.left);
    EXPECT_EQ(host->Count(Question::Continue), c.questions);  // one before the rule, the rest between batches
    const auto titles = Titles();
    // The number the summary must give: 301 - 1 = 300 for the full walk, 301 - 101 = 200 for the
    // stopped one.
    const std::string count = std::to_string(301 - c.left);
    const std::u16string deleted(count.begin(), count.end());
    ASSERT_FALSE(titles.empty());
    // The 6 is the length of " items", so the comparison covers exactly the count and that word,
    // as in "300 items".
    EXPECT_EQ(titles.back().substr(0, deleted.size() + 6), deleted + u" items");
  }
}

// A failing step is recorded where the rule stands, counted, and the next
// rule runs.
TEST_F(BestPractisesTest, RuleFailuresAreRecordedAndTheNextRuleRuns) {
  struct Case {
    const char* name;
    std::function<void(BestPractisesTest&)> arrange;
    std::u16string failedTitle;
    LONG failedStatus;
  };
  const std::vector<Case> cases = {
      {"contents list fails after the start",
       [](BestPractisesTest&) {
         // The failure comes after the rule's opening step was started, so that same step is
         // expected to turn into the error step.
         FaultInjector::Instance().FailCall("IFennickMailFolder::get_Messages", 1, E_ACCESSDENIED);
       },
       u"Deleting items older than 30 day(s) from 'Sent Items'", TSError},
      {"appointment folder question fails",
       [](BestPractisesTest& t) {
         t.SwitchOn({&ITVBestPractisesOptions::put_RemoveOldAppointments});
         // With Sent Items off, the appointment rule is the one that asks the failing folder
         // question, and its error step becomes the first one recorded.
         ASSERT_EQ(t.options->put_RemoveSentItems(VARIANT_FALSE), S_OK);
         t.host->FailOn(Question::ProcessFolder, E_ACCESSDENIED);
       },
       u"Deleting old appointments", TSError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Add(Folder(org->alice, FolderRole::DeletedItems), u"y", 50);
    // No retention period is set in this test, so the 30 in the expected title is the value a new
    // processor starts with.
    SwitchOn({&ITVBestPractisesOptions::put_RemoveSentItems});
    c.arrange(*this);
    // A failure inside a rule does not show in the return value; ProcessMailbox still gives S_OK.
    // Callers learn of it from the error step and the error counter.
    ASSERT_EQ(processor->ProcessMailbox(session), S_OK);
    const auto steps = Steps();
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps[0].title, c.failedTitle);
    EXPECT_EQ(steps[0].status, c.failedStatus);
    EXPECT_EQ(steps[0].hr, static_cast<LONG>(E_ACCESSDENIED));
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 1u);
  }

  // Without a manager a failure cannot be recorded: the run ends with E_POINTER.
  TearDown();
  SetUp();
  SwitchOn({&ITVBestPractisesOptions::put_RemoveSentItems});
  ASSERT_EQ(processor->put_TransactionManager(nullptr), S_OK);
  EXPECT_EQ(processor->ProcessMailbox(session), E_POINTER);
}

TEST_F(BestPractisesTest, SentAttachmentRemovalLeavesSignedAndDueItemsAlone) {
  const int64_t sent = Folder(org->alice, FolderRole::SentItems);
  // The library reports an attachment's size as its data plus 16 bytes.
  Add(sent, u"p", 1, {984, 2032});
  Add(sent, u"s", 2, {500}, u"IPM.Note.SMIME");
  Add(sent, u"q", 3, {984, 2032});
  Add(sent, u"o", 45, {700});  // due for deletion
  Add(sent, u"e", 4);          // no attachments: never handed out
  ASSERT_EQ(periods->put_SentItems(30), S_OK);
  // The order of this list does not matter: deletion by age still runs before attachment removal.
  // Processing has therefore already deleted 'o' when the attachment walk begins, while analysis
  // still meets it.
  SwitchOn({&ITVBestPractisesOptions::put_RemoveSentAttachments, &ITVBestPractisesOptions::put_RemoveSentItems});

  for (bool analysis : {true, false}) {
    SCOPED_TRACE(analysis ? "analysis" : "processing");
    ASSERT_NO_FATAL_FAILURE(RunAfresh(analysis));
    EXPECT_EQ(Counter(&ITVStatistics::get_AttachmentsDeleted), 4u);
    // Each of 'p' and 'q' holds 984 + 16 = 1000 and 2032 + 16 = 2048 bytes, together 3048, shown
    // as 2.98KB. Two such messages make 6096 bytes, shown as 5.95KB. The signed 's' and the due
    // 'o' add nothing.
    EXPECT_EQ(Counter(&ITVStatistics::get_AttachmentsDeletedSS), 6096u);

    // The sent-items rule ran first; its own steps are tested above.
    auto steps = Steps();
    auto first =
        std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.title == u"Scanning sent attachments"; });
    // Must be fatal: erasing up to an iterator that found nothing would empty the list, and
    // steps.back() is read further down.
    ASSERT_NE(first, steps.end());
    steps.erase(steps.begin(), first);
    std::vector<std::pair<std::u16string, LONG>> got;
    for (const auto& s : steps) got.emplace_back(s.title, s.status);
    // The walk goes from the newest sent item to the oldest: p, s, q, then o, at 1, 2, 3 and 45
    // days. The rule that deletes by age goes the other way.
    std::vector<std::pair<std::u16string, LONG>> want = {
        {u"Scanning sent attachments", TSComplete},
        {u"Removing attachments from sent item 'p'", TSComplete},
        {u"Removed 2 attachment(s) from sent item 'p' saving 2.98KB", TSComplete},
        {u"The mail 's' is signed and/or encrypted and cannot be processed.", TSComplete},
        {u"Removing attachments from sent item 'q'", TSComplete},
        {u"Removed 2 attachment(s) from sent item 'q' saving 2.98KB", TSComplete},
    };
    if (analysis)
      want.push_back({u"Removing attachments from sent item 'o'", TSPending});  // still there: ends the walk
    want.push_back({u"Scanned sent attachments. 4 attachment(s) were removed saving 5.95KB", TSComplete});
    EXPECT_EQ(got, want);
    EXPECT_EQ(steps.back().saving, 6096.0);
    EXPECT_EQ(steps.back().mailbox, u"Alice Archer");

    // Only processing removes, and the signed message keeps its attachment.
    for (const auto& row : Rows(sent)) {
      const std::u16string subject = row.values[0].AsText();
      // 's' keeps its one attachment in both modes, and so does 'o', which is met here only after
      // analysis. 'e' never had one. 'p' and 'q' still have two after analysis and none after
      // processing.
      const size_t expected = subject == u"s" || subject == u"o" ? 1 : subject == u"e" ? 0 : analysis ? 2 : 0;
      EXPECT_EQ(org->db->Attachments(row.key).size(), expected) << std::string(subject.begin(), subject.end());
    }
  }
}

// Failures inside one sent item: recorded as error steps, counted, and the
// walk goes on; an attachment counted before its removal failed stays counted.
TEST_F(BestPractisesTest, SentAttachmentErrorSteps) {
  struct Case {
    const char* operation;
    std::u16string errorTitle;
    ULONGLONG attachmentsCounted;
  };
  // The walk starts with the newer 'p', so the first call that fails belongs to it. When Remove or
  // Save fails, its attachment has already been counted and 'q' adds the second. When
  // get_Attachments fails, nothing of 'p' was counted and only 'q' remains.
  const std::vector<Case> cases = {
      {"IFennickAttachmentsEdit::Remove", u"Deleting attachment", 2},
      {"IFennickMailMessage::Save", u"Preprocessing attachments for deletion", 2},
      {"IFennickMailItem::get_Attachments", u"Preprocessing attachments for deletion", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    TearDown();
    SetUp();
    const int64_t sent = Folder(org->alice, FolderRole::SentItems);
    Add(sent, u"p", 1, {984});
    Add(sent, u"q", 2, {984});
    SwitchOn({&ITVBestPractisesOptions::put_RemoveSentAttachments});
    // Armed after the fixture is rebuilt and for the first call only, so 'q' goes through
    // undisturbed.
    FaultInjector::Instance().FailCall(c.operation, 1, E_ACCESSDENIED);
    ASSERT_EQ(processor->ProcessMailbox(session), S_OK);
    EXPECT_EQ(Counter(&ITVStatistics::get_Errors), 1u);
    EXPECT_EQ(Counter(&ITVStatistics::get_AttachmentsDeleted), c.attachmentsCounted);
    const auto steps = Steps();
    auto error = std::find_if(steps.begin(), steps.end(), [](const Step& s) { return s.status == TSError; });
    ASSERT_NE(error, steps.end());
    EXPECT_EQ(error->title, c.errorTitle);
    EXPECT_EQ(error->hr, static_cast<LONG>(E_ACCESSDENIED));
    // These error steps carry no mailbox name, unlike the rule's summary step.
    EXPECT_TRUE(error->mailbox.empty());
    EXPECT_EQ(steps.front().status, TSComplete);  // the run itself goes on to its summary
    EXPECT_EQ(steps.back().status, TSComplete);
  }
}

// Two workers on one processor delete in two mailboxes at once: each run's
// callbacks use its own cut-off, and its steps carry its own mailbox.
TEST_F(BestPractisesTest, TwoWorkersKeepTheirOwnCutoffs) {
  const int64_t aliceSent = Folder(org->alice, FolderRole::SentItems);
  const int64_t bobDeleted = Folder(org->bob, FolderRole::DeletedItems);
  // Exactly one full batch, so the Continue question that follows falls between these items and
  // 'a' and 'b'. Those two are 10 and 20 days old: kept under Alice's 30 days, but lost if Bob's 5
  // days were applied to them.
  for (int i = 0; i < 100; ++i) Add(aliceSent, u"c", 31);  // the first batch
  Add(aliceSent, u"a", 10);
  Add(aliceSent, u"b", 20);
  Add(bobDeleted, u"x", 10);
  Add(bobDeleted, u"y", 3);
  ASSERT_EQ(periods->put_SentItems(30), S_OK);
  ASSERT_EQ(periods->put_DeletedItems(5), S_OK);
  SwitchOn({&ITVBestPractisesOptions::put_RemoveSentItems, &ITVBestPractisesOptions::put_RemoveDeletedItems});

  CComPtr<IFennickMailSession2> bobSession;
  ASSERT_NO_FATAL_FAILURE(OpenBobSession(bobSession));

  // Alice's worker, between the two batches of her Sent Items (30-day
  // cut-off), waits until Bob's worker has set its 5-day cut-off and deleted
  // with it; her second batch must still judge by her own.
  std::latch bobDone(1);
  // Alice's first Continue comes before the rule and raises her count to 1; the one after the
  // first batch makes it 2 and waits. Later ones pass because only the value 2 matches. Bob's
  // thread keeps -1 and never waits.
  sink->beforeContinue = [&] {
    if (t_aliceContinues >= 0 && ++t_aliceContinues == 2) bobDone.wait();
  };
  HRESULT aliceResult = E_FAIL, bobResult = E_FAIL;
  std::thread alice([&] {
    ComApartmentScope apartment;
    // Has to be set inside the thread, since the variable is thread_local and a value set by the
    // test's own thread would not be seen here.
    t_aliceContinues = 0;
    aliceResult = processor->ProcessMailbox(session);
  });
  std::thread bob([&] {
    ComApartmentScope apartment;
    bobResult = processor->ProcessMailbox(bobSession);
    // Placed after the call and not tied to its result, so Alice is released even when Bob's run
    // returns an error.
    bobDone.count_down();
  });
  // Both threads must have ended before the results, folders and steps are read, as those reads
  // take no lock.
  alice.join();
  bob.join();
  EXPECT_EQ(aliceResult, S_OK);
  EXPECT_EQ(bobResult, S_OK);
  EXPECT_EQ(Left(aliceSent), u"ab");
  EXPECT_EQ(Left(bobDeleted), u"y");
  // 100 items 'c' from Alice plus 'x' from Bob.
  EXPECT_EQ(Counter(&ITVStatistics::get_ItemsDeleted), 101u);

  for (const auto& step : Steps()) {
    // Steps of the two runs may be interleaved in the shared list, so they are picked by the
    // subject in the title and not by position.
    if (step.title.find(u"'c'") != std::u16string::npos) {
      EXPECT_EQ(step.mailbox, u"Alice Archer");
    }
    if (step.title.find(u"'x'") != std::u16string::npos) {
      EXPECT_EQ(step.mailbox, u"Bob Baker");
    }
  }
  bobSession.Release();
}

}  // namespace
