// The mailbox processor driving the real housekeeping and attachment
// processors over a small mailbox: the walk in analysis and processing mode,
// a failure injected at each level, the host stopping the run, and two
// workers on two mailboxes through the shared processors.

#include "MailboxProcessorFixture.h"

// The processors create sessions and archive files by CLSID: the test process
// offers these classes of the mail-object library beside the engine's classes.
OBJECT_ENTRY_AUTO(CLSID_FennickMailSession, CFennickMailSession)
OBJECT_ENTRY_AUTO(CLSID_FennickFile, CFennickFile)

namespace {

using namespace mailbox_run;
using qn::store::FaultInjector;
using qn::store::FolderRole;
using qn::store::PropMap;
using qn::store::PropValue;
using qn::store::WalkKind;
using Question = CTestHost::Question;
using Lines = std::vector<std::string>;

constexpr HRESULT kInjected = static_cast<HRESULT>(0x80040115);  // MAPI_E_NETWORK_ERROR

// Text-like data that deflates well.
std::vector<uint8_t> Compressible(size_t n) {
  const std::string line = "Minutes of the weekly meeting, items 1 to 12, actions agreed.\r\n";
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(line[i % line.size()]);
  return out;
}

class MailboxWalkTest : public MailboxRunTest {
 public:
  void SetUp() override {
    MailboxRunTest::SetUp();
    ASSERT_EQ(zipOptions->put_ZipAttachments(VARIANT_TRUE), S_OK);
    ASSERT_EQ(zipOptions->put_AttachmentRetention(5), S_OK);
    ASSERT_EQ(periods->put_DeletedItems(5), S_OK);
    ASSERT_EQ(houseOptions->put_RemoveDeletedItems(VARIANT_TRUE), S_OK);
  }

  int64_t Folder(int64_t mailbox, FolderRole role) { return org->db->DefaultFolder(mailbox, role)->id; }

  int64_t Add(int64_t folder, const std::u16string& subject, double daysAgo, bool attachment = true) {
    PropMap props{{PROP_ID(PR_SUBJECT_W), PropValue::Text(subject)},
                  {PROP_ID(PR_MESSAGE_CLASS_W), PropValue::Text(u"IPM.Note")},
                  {PROP_ID(PR_CLIENT_SUBMIT_TIME),
                   PropValue::SysTime(qn::FileTimeToU64(qn::engine::DateToUtcFileTime(kNow - daysAgo)))}};
    std::vector<PropMap> rows;
    if (attachment)
      rows.push_back({{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(Compressible(6000))},
                      {PROP_ID(PR_ATTACH_LONG_FILENAME_W), PropValue::Text(subject + u".txt")},
                      {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}});
    return org->db->CreateMessage(folder, props, rows);
  }

  // Alice's mailbox: Inbox with a sub-folder, a folder of her own, an old
  // item in Deleted Items, and an item in the Outbox that the walk passes over.
  void FillAlice() {
    const int64_t inbox = Folder(org->alice, FolderRole::Inbox);
    const int64_t root = Folder(org->alice, FolderRole::Root);
    Add(inbox, u"minutes", 10);
    Add(org->db->AddFolder(inbox, u"Projects", u"IPF.Note"), u"plan", 12);
    Add(org->db->AddFolder(root, u"Archive", u"IPF.Note"), u"archived", 40);
    Add(Folder(org->alice, FolderRole::DeletedItems), u"trash", 10, false);
    Add(Folder(org->alice, FolderRole::Outbox), u"outgoing", 10);
  }

  std::string Zipped(const std::string& name) { return "Zipped attachment '" + name + ".txt' saving "; }
  int Count(const std::string& prefix) { return static_cast<int>(Matching(prefix).size()); }
};

// The whole road of one mailbox in each mode: opening, housekeeping, the
// folder walk with its passes, closing; the counters agree.
TEST_F(MailboxWalkTest, WalkInAnalysisAndProcessingMode) {
  for (const bool analysis : {true, false}) {
    SCOPED_TRACE(analysis ? "analysis" : "processing");
    TearDown();
    SetUp();
    FillAlice();
    SetAnalysisMode(analysis);
    ASSERT_EQ(Process(), S_OK);

    // The steps that frame the run, in order, with their outcome.
    Lines frame;
    for (const auto& line : TransactionList())
      if (line.starts_with("Opening") || line.starts_with("Closing") || line.starts_with("Scanning mailbox") ||
          line.starts_with("Scanning folder 'Top") || line.starts_with("Deleting items"))
        frame.push_back(line);
    EXPECT_EQ(
        frame,
        (Lines{"Opening mailbox [Complete] Mailbox=''",
               "Deleting items older than 5 day(s) from 'Deleted Items' [Complete] Mailbox='Alice Archer' Saving=38",
               "Scanning mailbox [Complete] Mailbox='Alice Archer'",
               "Scanning folder 'Top of Information Store' for sub folders [Complete] Mailbox='Alice Archer'",
               "Closing mailbox [Complete] Mailbox=''"}));
    // Every folder outside the skipped ones had its passes, sub-folders included.
    for (const char* name : {"minutes", "plan", "archived"}) EXPECT_EQ(Count(Zipped(name)), 1) << name;
    EXPECT_EQ(Count(Zipped("outgoing")), 0);
    EXPECT_EQ(Count("Scanning folder 'Inbox' for sub folders [Complete]"), 1);
    for (const auto& line : TransactionList()) EXPECT_EQ(line.find("[Error]"), std::string::npos) << line;

    ULONGLONG zipped = 0, deleted = 0;
    ASSERT_EQ(statistics->get_AttachmentsZipped(&zipped), S_OK);
    ASSERT_EQ(statistics->get_ItemsDeleted(&deleted), S_OK);
    EXPECT_EQ(zipped, 3u);
    EXPECT_EQ(deleted, 1u);
    EXPECT_EQ(Errors(), 0u);
    // Analysis leaves the store as it was; processing deleted and rewrote.
    const std::vector<ULONG> tags{PR_SUBJECT_W};
    EXPECT_EQ(org->db->ContentsRows(Folder(org->alice, FolderRole::DeletedItems), tags, nullptr).size(),
              analysis ? 1u : 0u);
  }
}

// A failure at each level is recorded on that level's transaction, counted
// once, resets the store once (where the walk goes on) and the walk goes on;
// the mailbox's own steps end as usual.
TEST_F(MailboxWalkTest, InjectedFailuresAreRecordedAtTheirLevel) {
  struct Case {
    const char* name;
    std::function<void()> inject;
    std::string recordedOn;  // the transaction in error
    uint64_t resets;
    Lines zipped;  // what the walk still reached
  };
  const Case cases[] = {
      {"run: the store's root folder",
       [] { FaultInjector::Instance().FailCall("IFennickMailStore::get_RootFolder", 1, kInjected); },
       "Scanning mailbox [Error] HRESULT=0x80040115 Mailbox='Alice Archer'",
       0,
       {}},
      {"folder: the first folder's contents (Inbox)",
       [] { FaultInjector::Instance().FailCall("IFennickMailFolder::get_Messages", 1, kInjected); },
       "Scanning folder 'Top of Information Store' for sub folders [Error] HRESULT=0x80040115 Mailbox='Alice Archer'",
       1,
       {"archived"}},
      {"sub-folders: the Inbox's list of sub-folders",
       [] { FaultInjector::Instance().FailCall("IFennickMailFolder::get_SubFolders", 2, kInjected); },
       "Scanning folder 'Inbox' for sub folders [Error] HRESULT=0x80040115 Mailbox='Alice Archer'",
       1,
       {"minutes", "archived"}},
      {"enumeration step: the first top-level folder (Inbox) is passed over",
       [] { FaultInjector::Instance().FailRow(WalkKind::Folders, 0, kInjected); },
       "Scanning folder 'Top of Information Store' for sub folders [Error] HRESULT=0x80040115 Mailbox='Alice Archer'",
       1,
       {"archived"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    FillAlice();
    ASSERT_EQ(houseOptions->put_RemoveDeletedItems(VARIANT_FALSE), S_OK);  // the walk alone reads the store
    c.inject();
    const uint64_t resetsBefore = FaultInjector::Instance().StoreResets();
    ASSERT_EQ(Process(), S_OK);  // failures inside a sub-processor never reach the worker
    EXPECT_EQ(Matching(c.recordedOn.substr(0, c.recordedOn.find(" ["))), Lines{c.recordedOn});
    EXPECT_EQ(Errors(), 1u);
    EXPECT_EQ(FaultInjector::Instance().StoreResets() - resetsBefore, c.resets);
    Lines zipped;
    for (const char* name : {"minutes", "plan", "archived"})
      if (Count(Zipped(name)) == 1) zipped.push_back(name);
    EXPECT_EQ(zipped, c.zipped);
    EXPECT_EQ(TransactionList().front(), "Opening mailbox [Complete] Mailbox=''");
    EXPECT_EQ(TransactionList().back(), "Closing mailbox [Complete] Mailbox=''");
  }
}

// The host switching processing off stops both sub-processors at their next
// question; the mailbox's steps still end complete and nothing is in error.
TEST_F(MailboxWalkTest, HostStopsTheRun) {
  struct Case {
    LONG continues;  // answers of yes before the first no
    Lines zipped;
    ULONGLONG deleted;
  };
  // Housekeeping asks once before its rule and once per batch; the walk asks
  // before each folder and before the folder's passes, the pass before each item.
  const Case cases[] = {{0, {}, 0}, {2, {}, 1}, {100, {"minutes", "plan", "archived"}, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.continues);
    TearDown();
    SetUp();
    FillAlice();
    host->StopAfterContinues(c.continues);
    ASSERT_EQ(Process(), S_OK);
    Lines zipped;
    for (const char* name : {"minutes", "plan", "archived"})
      if (Count(Zipped(name)) == 1) zipped.push_back(name);
    EXPECT_EQ(zipped, c.zipped);
    ULONGLONG deleted = 0;
    ASSERT_EQ(statistics->get_ItemsDeleted(&deleted), S_OK);
    EXPECT_EQ(deleted, c.deleted);
    EXPECT_EQ(Errors(), 0u);
    for (const auto& line : TransactionList()) EXPECT_EQ(line.find("[Error]"), std::string::npos) << line;
    EXPECT_EQ(TransactionList().back(), "Closing mailbox [Complete] Mailbox=''");
  }
}

// Two workers, each with its own mailbox processor and host, process Alice's
// and Bob's mailboxes at once through the shared processors, statistics
// object and transaction manager.
TEST_F(MailboxWalkTest, TwoWorkersOnTwoMailboxes) {
  FillAlice();
  const int64_t bobInbox = Folder(org->bob, FolderRole::Inbox);
  for (int i = 0; i < 5; ++i) Add(bobInbox, u"bob" + std::u16string(1, u'0' + i), 10);
  Add(Folder(org->bob, FolderRole::DeletedItems), u"bobtrash", 10, false);

  worker_runs::WorkerRun workers[] = {{u"", u""}, {u"EXCH1", u"bob"}};
  worker_runs::RunTogether(workers, [&] { return NewProcessor(); });
  for (const worker_runs::WorkerRun& w : workers) {
    EXPECT_EQ(w.result, S_OK);
    EXPECT_EQ(w.host->Count(Question::ProcessUser), 1);
  }
  ULONGLONG zipped = 0, deleted = 0;
  ASSERT_EQ(statistics->get_AttachmentsZipped(&zipped), S_OK);
  ASSERT_EQ(statistics->get_ItemsDeleted(&deleted), S_OK);
  EXPECT_EQ(zipped, 8u);
  EXPECT_EQ(deleted, 2u);
  EXPECT_EQ(Errors(), 0u);
  // Each mailbox's work is recorded under its own name.
  for (const auto& line : TransactionList()) {
    if (line.starts_with("Zipped attachment 'bob")) {
      EXPECT_NE(line.find("Mailbox='Bob Baker'"), std::string::npos);
    }
    if (line.starts_with("Zipped attachment 'minutes")) {
      EXPECT_NE(line.find("Mailbox='Alice Archer'"), std::string::npos);
    }
  }
  EXPECT_EQ(Count("Opening mailbox [Complete]"), 2);
  EXPECT_EQ(Count("Closing mailbox [Complete]"), 2);
}

}  // namespace
