// The organisation database: layout, typed properties, computed sizes, named
// properties, contents rows and the errors of a missing or damaged file.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <future>
#include <thread>

#include "Mapi.h"
#include "OrgDatabase.h"
#include "FaultInjector.h"
#include "StoreError.h"
#include "TestRoot.h"
#include "WideString.h"

namespace qn::store {
namespace {

using testing::TestRoot;

struct Org {
  std::shared_ptr<OrgDatabase> db;
  int64_t server = 0, store = 0, mailbox = 0;
};

Org MakeOrg() {
  Org org;
  org.db = OrgDatabase::Create(OrgDatabase::DefaultPath());
  int64_t group = org.db->AddGroup(u"First Administrative Group");
  org.server = org.db->AddServer(group, u"EXCH1", u"/o=Org/ou=First Administrative Group/cn=Servers/cn=EXCH1");
  org.store = org.db->AddStore(org.server, false, u"Mailbox Store (EXCH1)");
  org.mailbox = org.db->AddMailbox(org.store, u"Alice Archer", u"alice", u"alice@example.com", u"/o=Org/cn=alice");
  return org;
}

std::u16string ThrownText(const std::function<void()>& f, HRESULT* hr) {
  try {
    f();
  } catch (const StoreError& e) {
    *hr = e.Result();
    return e.Text();
  }
  *hr = S_OK;
  return {};
}

TEST(OrgDatabase, MailboxesHaveTheirDefaultFoldersWithStableEntryIds) {
  TestRoot root;
  Org org = MakeOrg();
  auto mailbox = org.db->GetMailbox(org.mailbox);
  ASSERT_TRUE(mailbox);
  auto children = org.db->ChildFolders(mailbox->rootFolderId);
  EXPECT_EQ(children.size(), 11u);
  const FolderRole roles[] = {FolderRole::Inbox,        FolderRole::Outbox, FolderRole::SentItems,
                              FolderRole::DeletedItems, FolderRole::Drafts, FolderRole::JunkEmail,
                              FolderRole::Calendar,     FolderRole::Tasks,  FolderRole::Contacts,
                              FolderRole::Journal};
  for (FolderRole role : roles) {
    auto folder = org.db->DefaultFolder(org.mailbox, role);
    ASSERT_TRUE(folder) << static_cast<int>(role);
    EXPECT_EQ(folder->entryId.size(), 60u);
    auto again = org.db->FindFolder(folder->entryId);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, folder->id);
    EXPECT_EQ(again->parentId, mailbox->rootFolderId);
  }
  EXPECT_EQ(org.db->DefaultFolder(org.mailbox, FolderRole::Calendar)->containerClass, u"IPF.Appointment");
  // The same organisation opened again shows the same ids.
  auto reopened = OrgDatabase::Open(OrgDatabase::DefaultPath());
  EXPECT_EQ(reopened->DefaultFolder(org.mailbox, FolderRole::Inbox)->entryId,
            org.db->DefaultFolder(org.mailbox, FolderRole::Inbox)->entryId);
  // A second mailbox's folders have ids of their own.
  int64_t bob = org.db->AddMailbox(org.store, u"Bob", u"bob", u"bob@example.com", u"/o=Org/cn=bob");
  EXPECT_NE(org.db->DefaultFolder(bob, FolderRole::Inbox)->entryId,
            org.db->DefaultFolder(org.mailbox, FolderRole::Inbox)->entryId);
  EXPECT_EQ(org.db->FindMailbox(org.server, u"BOB", u"")->id, bob);
  EXPECT_EQ(org.db->FindMailbox(org.server, u"nobody", u"alice@EXAMPLE.com")->id, org.mailbox);
}

TEST(OrgDatabase, SizesAreComputedFromTheSavedState) {
  TestRoot root;
  Org org = MakeOrg();
  int64_t inbox = org.db->DefaultFolder(org.mailbox, FolderRole::Inbox)->id;
  PropMap props{{PROP_ID(PR_SUBJECT_W), PropValue::Text(u"Hello")},                          // 12 bytes
                {PROP_ID(PR_TRANSPORT_MESSAGE_HEADERS_W), PropValue::Text(u"Received: x")},  // 24
                {PROP_ID(PR_CLIENT_SUBMIT_TIME), PropValue::SysTime(1234)},                  // 8
                {PROP_ID(PR_MESSAGE_SIZE), PropValue::Long(99999)}};                         // computed: ignored
  PropMap attachment{{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(1000, 7))},
                     {PROP_ID(PR_ATTACH_FILENAME_W), PropValue::Text(u"a.txt")},      // 12
                     {PROP_ID(PR_ATTACH_METHOD), PropValue::Long(ATTACH_BY_VALUE)}};  // 4
  int64_t id = org.db->CreateMessage(inbox, props, {attachment});
  auto message = org.db->GetMessage(id);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->size, 12 + 24 + 8 + 1016);
  EXPECT_TRUE(message->hasAttach);
  auto attachments = org.db->Attachments(id);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].size, 1016);
  EXPECT_EQ(attachments[0].dataSize, 1000u);
  EXPECT_FALSE(attachments[0].props.count(PROP_ID(PR_ATTACH_DATA_BIN)));
  EXPECT_EQ(org.db->AttachmentProp(attachments[0].id, PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary().size(), 1000u);

  // Deleting the headers and the attachment shrinks the saved message.
  MessageChanges changes;
  changes.messageId = id;
  changes.deleted = {PROP_ID(PR_TRANSPORT_MESSAGE_HEADERS_W)};
  changes.attachments.push_back(AttachmentChanges{attachments[0].id, true, {}, {}});
  org.db->SaveMessage(changes);
  message = org.db->GetMessage(id);
  EXPECT_EQ(message->size, 12 + 8);
  EXPECT_FALSE(message->hasAttach);
  EXPECT_EQ(org.db->ContentCount(inbox), 1);

  EXPECT_EQ(org.db->DeleteMessages({id, id + 100}), std::vector<int64_t>{id});
  HRESULT hr = S_OK;
  ThrownText([&] { org.db->SaveMessage(changes); }, &hr);
  EXPECT_EQ(hr, MAPI_E_OBJECT_DELETED);
  EXPECT_EQ(org.db->ContentCount(inbox), 0);
}

TEST(OrgDatabase, ContentsRowsCarryTypedValues) {
  TestRoot root;
  Org org = MakeOrg();
  int64_t inbox = org.db->DefaultFolder(org.mailbox, FolderRole::Inbox)->id;
  SPropValue ansi{};
  ansi.ulPropTag = PR_SUBJECT_A;
  ansi.Value.lpszA = const_cast<char*>("Caf\xE9");  // Windows-1252
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i) {
    PropMap props{{PROP_ID(PR_SUBJECT_A), PropValue::FromMapi(ansi)},
                  {PROP_ID(PR_MESSAGE_DELIVERY_TIME), PropValue::SysTime(100 + i)},
                  {0x8001, PropValue::Bool(i == 1)},
                  {0x8002, PropValue::Double(i / 2.0)}};
    ids.push_back(org.db->CreateMessage(inbox, props));
  }
  std::vector<ULONG> tags{PR_SUBJECT_W,
                          PR_MESSAGE_DELIVERY_TIME,
                          PROP_TAG(PT_BOOLEAN, 0x8001),
                          PROP_TAG(PT_DOUBLE, 0x8002),
                          PR_HASATTACH,
                          PR_ENTRYID,
                          PR_BODY_W};
  auto rows = org.db->ContentsRows(inbox, tags, nullptr);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].values[0].AsText(), u"Caf\u00E9");
  EXPECT_EQ(rows[2].values[1].Type(), static_cast<ULONG>(PT_SYSTIME));
  EXPECT_EQ(rows[2].values[1].AsInteger(), 102);
  EXPECT_EQ(rows[1].values[2], PropValue::Bool(true));
  EXPECT_EQ(rows[2].values[3].AsDouble(), 1.0);
  EXPECT_EQ(rows[0].values[4], PropValue::Bool(false));
  EXPECT_EQ(rows[0].values[5].AsBinary().size(), 30u);
  EXPECT_TRUE(rows[0].values[6].IsMissing());

  // By keys: in the order asked, without the rows deleted meanwhile.
  org.db->DeleteMessages({ids[1]});
  std::vector<int64_t> keys{ids[2], ids[1], ids[0]};
  rows = org.db->ContentsRows(inbox, {PR_MESSAGE_DELIVERY_TIME}, &keys);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, ids[2]);
  EXPECT_EQ(rows[1].key, ids[0]);
}

TEST(OrgDatabase, NamedPropertiesAreMappedPerStore) {
  TestRoot root;
  Org org = MakeOrg();
  int64_t other = org.db->AddStore(org.server, true, u"Public Folder Store (EXCH1)");
  NamedProp marker{GUID{0x1A2B3C4D, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}}, MNID_STRING, 0, u"AttachmentsProcessed"};
  NamedProp recurring{GUID{0x00062002, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, MNID_ID, 0x8223, {}};
  EXPECT_EQ(org.db->NamedPropId(org.store, marker, false), 0u);
  EXPECT_EQ(org.db->NamedPropId(org.store, marker, true), 0x8000u);
  EXPECT_EQ(org.db->NamedPropId(org.store, recurring, true), 0x8001u);
  EXPECT_EQ(org.db->NamedPropId(org.store, marker, true), 0x8000u);
  EXPECT_EQ(org.db->NamedPropId(other, recurring, true), 0x8000u);
  auto name = org.db->NameOfPropId(org.store, 0x8001);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->kind, MNID_ID);
  EXPECT_EQ(name->id, 0x8223);
  EXPECT_EQ(name->guid, recurring.guid);
  EXPECT_FALSE(org.db->NameOfPropId(other, 0x8001));
}

TEST(OrgDatabase, ProfilesBelongToTheirAccount) {
  TestRoot root;
  Org org = MakeOrg();
  org.db->CreateProfile(u"DOMAIN\\svc", u"Quenmar TV", org.mailbox);
  EXPECT_EQ(org.db->FindProfile(u"domain\\SVC", u"Quenmar TV"), org.mailbox);
  EXPECT_FALSE(org.db->FindProfile(u"DOMAIN\\other", u"Quenmar TV"));
  EXPECT_TRUE(org.db->DeleteProfile(u"DOMAIN\\svc", u"Quenmar TV"));
  EXPECT_FALSE(org.db->DeleteProfile(u"DOMAIN\\svc", u"Quenmar TV"));
}

TEST(OrgDatabase, AMissingOrDamagedFileFailsClearly) {
  TestRoot root;
  HRESULT hr = S_OK;
  auto path = OrgDatabase::DefaultPath();
  std::u16string text = ThrownText([&] { OrgDatabase::Open(path); }, &hr);
  EXPECT_EQ(hr, MAPI_E_NETWORK_ERROR);
  EXPECT_NE(text.find(u"organisation.db"), std::u16string::npos);

  std::ofstream(path) << "this is no database, just text that happens to be here\n";
  text = ThrownText([&] { OrgDatabase::Open(path); }, &hr);
  EXPECT_EQ(hr, MAPI_E_CORRUPT_STORE);
  EXPECT_NE(text.find(u"organisation.db"), std::u16string::npos);
  text = ThrownText([&] { OrgDatabase::Create(path); }, &hr);
  EXPECT_EQ(hr, MAPI_E_CORRUPT_STORE);

  // A good organisation whose pages after the first (the schema) are overwritten.
  std::filesystem::remove(path);
  { MakeOrg(); }
  std::filesystem::remove(path.string() + "-wal");
  std::filesystem::remove(path.string() + "-shm");
  auto size = std::filesystem::file_size(path);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096);
    std::string junk(static_cast<size_t>(size) - 4096, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  text = ThrownText(
      [&] {
        auto db = OrgDatabase::Open(path);
        db->Mailboxes(1);
      },
      &hr);
  EXPECT_EQ(hr, MAPI_E_CORRUPT_STORE) << std::u16string_view(text).size();
  EXPECT_NE(text.find(u"organisation.db"), std::u16string::npos);
}

// Data up to a piece (1 MiB) goes in and comes out with its row; larger data
// moves in pieces. Either way the bytes come back as saved.
TEST(OrgDatabase, AttachmentDataOfEverySizeComesBackAsSaved) {
  TestRoot root;
  Org org = MakeOrg();
  constexpr size_t kPiece = 1 << 20;
  const size_t sizes[] = {0, 1, kPiece - 1, kPiece, kPiece + 1, 2 * kPiece + 5};
  std::vector<PropMap> attachments;
  for (size_t size : sizes) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + size);
    attachments.push_back({{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::move(bytes))}});
  }
  const int64_t message =
      org.db->CreateMessage(org.db->DefaultFolder(org.mailbox, FolderRole::Inbox)->id, {}, attachments);
  const auto saved = org.db->Attachments(message);
  ASSERT_EQ(saved.size(), std::size(sizes));
  for (size_t i = 0; i < saved.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::vector<uint8_t>& expected = attachments[i].at(PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary();
    EXPECT_EQ(saved[i].dataSize, sizes[i]);
    EXPECT_TRUE(org.db->AttachmentProp(saved[i].id, PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary() == expected);
    std::vector<uint8_t> read;
    size_t pieces = 0;
    EXPECT_TRUE(org.db->ReadAttachmentData(saved[i].id, [&](std::span<const uint8_t> piece) {
      EXPECT_LE(piece.size(), kPiece);
      read.insert(read.end(), piece.begin(), piece.end());
      ++pieces;
    }));
    EXPECT_TRUE(read == expected);
    EXPECT_EQ(pieces, (sizes[i] + kPiece - 1) / kPiece);
  }
  EXPECT_FALSE(org.db->ReadAttachmentData(saved.back().id + 1000, [](std::span<const uint8_t>) {}));
}

// Runs SQL on the file as another program would, outside the store.
void RunSql(const std::filesystem::path& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// A file of the first layout, which kept attachment data among the
// attachment's properties, is brought to the current one when opened.
TEST(OrgDatabase, AnOrganisationOfTheFirstLayoutIsMigratedOnOpen) {
  TestRoot root;
  const auto path = OrgDatabase::DefaultPath();
  std::vector<uint8_t> big(3 << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + i / 4096);
  const std::vector<std::vector<uint8_t>> data{big, {}, {1, 2, 3}};
  int64_t message = 0;
  int64_t store = 0;
  {
    // That layout kept every mailbox's messages in the one file.
    Org org = MakeOrg();
    store = org.store;
    RunSql(path, "UPDATE mailboxes SET own_file = 0");
    std::vector<PropMap> attachments;
    for (const auto& bytes : data) attachments.push_back({{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(bytes)}});
    message = org.db->CreateMessage(org.db->DefaultFolder(org.mailbox, FolderRole::Inbox)->id, {}, attachments);
  }
  EXPECT_EQ(message >> OrgDatabase::kFileShift, 0);
  RunSql(path,
         "UPDATE attachment_props SET value = (SELECT data FROM attachment_data d "
         "WHERE d.attachment_id = attachment_props.attachment_id) WHERE prop_id = 14081;"
         "DROP TABLE attachment_data; ALTER TABLE mailboxes DROP COLUMN own_file; DROP TABLE organisation;"
         "PRAGMA user_version = 1;");

  auto db = OrgDatabase::Open(path);
  // The old mailbox keeps its messages where they are; a new one gets a file of its own.
  EXPECT_EQ(db->Files().size(), 1u);
  const int64_t bob = db->AddMailbox(store, u"Bob", u"bob", u"bob@example.com", u"/o=Org/cn=bob");
  const int64_t bobs = db->CreateMessage(db->DefaultFolder(bob, FolderRole::Inbox)->id, {});
  EXPECT_EQ(bobs >> OrgDatabase::kFileShift, bob);
  EXPECT_EQ(db->Files().size(), 2u);
  const auto attachments = db->Attachments(message);
  ASSERT_EQ(attachments.size(), data.size());
  for (size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(attachments[i].dataSize, data[i].size());
    EXPECT_TRUE(db->AttachmentProp(attachments[i].id, PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary() == data[i]);
    std::vector<uint8_t> pieces;
    EXPECT_TRUE(db->ReadAttachmentData(attachments[i].id, [&](std::span<const uint8_t> piece) {
      pieces.insert(pieces.end(), piece.begin(), piece.end());
    }));
    EXPECT_TRUE(pieces == data[i]);
  }
  db.reset();
  // Opened again, it is of the current layout; a later layout is refused.
  EXPECT_NO_THROW(OrgDatabase::Open(path));
  RunSql(path, "PRAGMA user_version = 99;");
  HRESULT hr = S_OK;
  ThrownText([&] { OrgDatabase::Open(path); }, &hr);
  EXPECT_EQ(hr, MAPI_E_CORRUPT_STORE);
}

// Objects of one file that take turns in writing share the process's writer
// connection; each must still see the others' saves, see its own within its
// transaction, and lose a failed save whole.
TEST(OrgDatabase, ObjectsTakingTurnsInWritingSeeEachOthersSavesAndLoseAFailedOneWhole) {
  TestRoot root;
  Org org = MakeOrg();
  auto other = OrgDatabase::Open(OrgDatabase::DefaultPath());
  const int64_t inbox = org.db->DefaultFolder(org.mailbox, FolderRole::Inbox)->id;
  const PropMap attachment{{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(5000, 3))}};
  int64_t id = org.db->CreateMessage(inbox, {{PROP_ID(PR_SUBJECT_W), PropValue::Text(u"one")}}, {attachment});
  for (int turn = 0; turn < 4; ++turn) {
    SCOPED_TRACE(turn);
    OrgDatabase& writer = turn % 2 ? *org.db : *other;
    OrgDatabase& reader = turn % 2 ? *other : *org.db;
    const std::u16string subject = u"turn " + std::u16string(1, static_cast<char16_t>(u'0' + turn));
    MessageChanges changes;
    changes.messageId = id;
    changes.set = {{PROP_ID(PR_SUBJECT_W), PropValue::Text(subject)}};
    writer.InTransaction([&] {
      writer.SaveMessage(changes);
      EXPECT_EQ(writer.MessageProps(id).at(PROP_ID(PR_SUBJECT_W)).AsText(), subject);
    });
    EXPECT_EQ(reader.MessageProps(id).at(PROP_ID(PR_SUBJECT_W)).AsText(), subject);

    // A save made to fail half written leaves the message as the other object last saw it.
    FaultInjector::Instance().FailCall("OrgDatabase::SaveMessage", 1, MAPI_E_DISK_ERROR);
    changes.set = {{PROP_ID(PR_SUBJECT_W), PropValue::Text(u"lost")}};
    changes.attachments = {AttachmentChanges{reader.Attachments(id).at(0).id, true, {}, {}}};
    HRESULT hr = S_OK;
    ThrownText([&] { reader.SaveMessage(changes); }, &hr);
    EXPECT_EQ(hr, MAPI_E_DISK_ERROR);
    EXPECT_EQ(writer.MessageProps(id).at(PROP_ID(PR_SUBJECT_W)).AsText(), subject);
    EXPECT_EQ(writer.Attachments(id).size(), 1u);
  }
  FaultInjector::Instance().Reset();
}

// A file deleted and made anew under the same name while objects of the old
// one are still open: the new one's writes land in the new file.
TEST(OrgDatabase, AFileMadeAnewUnderTheSameNameGetsItsOwnWrites) {
  TestRoot root;
  const auto path = OrgDatabase::DefaultPath();
  Org old = MakeOrg();
  auto oldOther = OrgDatabase::Open(path);
  oldOther->AddStore(old.server, false, u"Written by a second object of the old file");
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);

  Org fresh = MakeOrg();
  oldOther->AddStore(old.server, false, u"Old file again");
  fresh.db->AddMailbox(fresh.store, u"Bob", u"bob", u"bob@example.com", u"/o=Org/cn=bob");
  old.db.reset();
  oldOther.reset();
  auto reopened = OrgDatabase::Open(path);
  EXPECT_EQ(reopened->Mailboxes(fresh.store).size(), 2u);
  EXPECT_EQ(reopened->Stores(fresh.server).size(), 1u);
}

PropMap Attached(size_t bytes, uint8_t fill) {
  return {{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(bytes, fill))}};
}

// Counts a table's rows in one file, read as another program would.
int64_t RowsIn(const std::filesystem::path& path, const char* table) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, ("SELECT COUNT(*) FROM " + std::string(table)).c_str(), -1, &s, nullptr), SQLITE_OK);
  const int64_t rows = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int64(s, 0) : -1;
  sqlite3_finalize(s);
  sqlite3_close(db);
  return rows;
}

// Each mailbox keeps its messages in a file of its own, named by the ids;
// public folders keep theirs in the directory file.
TEST(OrgDatabase, EachMailboxKeepsItsMessagesInAFileOfItsOwn) {
  TestRoot root;
  Org org = MakeOrg();
  OrgDatabase& db = *org.db;
  const int64_t bob = db.AddMailbox(org.store, u"Bob", u"bob", u"bob@example.com", u"/o=Org/cn=bob");
  const int64_t publicRoot = db.GetStore(db.AddStore(org.server, true, u"Public Folder Store (EXCH1)"))->rootFolderId;
  const int64_t aliceInbox = db.DefaultFolder(org.mailbox, FolderRole::Inbox)->id;
  const int64_t bobInbox = db.DefaultFolder(bob, FolderRole::Inbox)->id;
  const PropMap subject{{PROP_ID(PR_SUBJECT_W), PropValue::Text(u"hello")}};
  const int64_t alices = db.CreateMessage(aliceInbox, subject, {Attached(3000, 1)});
  const int64_t bobs = db.CreateMessage(bobInbox, subject, {Attached(4000, 2)});
  const int64_t posted = db.CreateMessage(publicRoot, subject, {Attached(5000, 3)});

  EXPECT_EQ(alices >> OrgDatabase::kFileShift, org.mailbox);
  EXPECT_EQ(bobs >> OrgDatabase::kFileShift, bob);
  EXPECT_EQ(posted >> OrgDatabase::kFileShift, 0);
  EXPECT_EQ(db.Attachments(bobs).at(0).id >> OrgDatabase::kFileShift, bob);
  const auto files = db.Files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], OrgDatabase::DefaultPath());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    EXPECT_EQ(RowsIn(files[i], "messages"), 1);
    EXPECT_EQ(RowsIn(files[i], "attachment_data"), 1);
  }
  EXPECT_EQ(db.ContentCount(bobInbox), 1);
  EXPECT_EQ(db.ContentsRows(bobInbox, {PR_SUBJECT_W}, nullptr).at(0).key, bobs);
  EXPECT_EQ(db.AttachmentProp(db.Attachments(bobs).at(0).id, PROP_ID(PR_ATTACH_DATA_BIN)).AsBinary().size(), 4000u);

  // Ids that name no mailbox file find nothing and make no file.
  for (int64_t bogus :
       {(int64_t{999} << OrgDatabase::kFileShift) + 1, (org.mailbox << OrgDatabase::kFileShift) + 77, int64_t{-5}}) {
    SCOPED_TRACE(bogus);
    EXPECT_FALSE(db.GetMessage(bogus));
    EXPECT_TRUE(db.Attachments(bogus).empty());
    EXPECT_TRUE(db.MessageProps(bogus).empty());
    EXPECT_TRUE(db.DeleteMessages({bogus}).empty());
    HRESULT hr = S_OK;
    ThrownText([&] { db.SaveMessage(MessageChanges{bogus, 0, subject, {}, {}}); }, &hr);
    EXPECT_EQ(hr, MAPI_E_OBJECT_DELETED);
  }
  EXPECT_FALSE(std::filesystem::exists(files[0].parent_path() / "organisation-mailbox-999.db"));

  // One transaction over the directory and two mailbox files is lost whole.
  HRESULT hr = S_OK;
  ThrownText(
      [&] {
        db.InTransaction([&] {
          const int64_t folder = db.AddFolder(aliceInbox, u"Lost", u"IPF.Note");
          db.CreateMessage(folder, subject);
          db.CreateMessage(bobInbox, subject);
          db.DeleteMessages({alices});
          throw StoreError(MAPI_E_CALL_FAILED, u"given up");
        });
      },
      &hr);
  EXPECT_EQ(hr, MAPI_E_CALL_FAILED);
  EXPECT_TRUE(db.ChildFolders(aliceInbox).empty());
  EXPECT_EQ(db.ContentCount(bobInbox), 1);
  EXPECT_TRUE(db.GetMessage(alices));

  // One call deletes messages of several files.
  EXPECT_EQ(db.DeleteMessages({alices, bobs, posted}).size(), 3u);
  for (const auto& file : files) EXPECT_EQ(RowsIn(file, "messages"), 0) << file;
}

// Only adding a mailbox makes its file: a mailbox whose file is gone fails as
// damaged, its file named, and no empty file takes its place. A mailbox of an
// organisation made before files came with the mailbox gets one when it is
// first used, as it always did.
TEST(OrgDatabase, OnlyAddingAMailboxMakesItsFile) {
  TestRoot root;
  const auto path = OrgDatabase::DefaultPath();
  Org org = MakeOrg();
  const int64_t inbox = org.db->DefaultFolder(org.mailbox, FolderRole::Inbox)->id;
  const auto files = org.db->Files();
  ASSERT_EQ(files.size(), 2u);  // made with the mailbox, before any message
  const std::filesystem::path file = files[1];
  org.db->CreateMessage(inbox, {});
  org.db.reset();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(file.string() + suffix);

  auto db = OrgDatabase::Open(path);
  for (const auto& use : std::vector<std::function<void()>>{[&] { db->CheckMailboxFile(org.mailbox); },
                                                            [&] { db->ContentCount(inbox); }}) {
    HRESULT hr = S_OK;
    const std::u16string text = ThrownText(use, &hr);
    EXPECT_EQ(hr, MAPI_E_CORRUPT_STORE);
    EXPECT_NE(text.find(qn::ToUtf16(file.filename().string()) + u" is missing"), std::u16string::npos)
        << qn::ToUtf8(text);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  db.reset();

  RunSql(path, "UPDATE mailboxes SET own_file = 1");
  db = OrgDatabase::Open(path);
  EXPECT_EQ(db->ContentCount(inbox), 0);
  EXPECT_TRUE(std::filesystem::exists(file));
}

// A mailbox file left by an organisation whose directory file was deleted is
// not taken for the new organisation's mailbox of the same number.
TEST(OrgDatabase, MailboxFilesOfAnotherOrganisationAreNotTaken) {
  TestRoot root;
  const auto path = OrgDatabase::DefaultPath();
  std::filesystem::path aliceFile;
  {
    Org old = MakeOrg();
    old.db->CreateMessage(old.db->DefaultFolder(old.mailbox, FolderRole::Inbox)->id, {});
    aliceFile = old.db->Files().at(1);
  }
  const auto kept = root.Path() / "kept.db";
  std::filesystem::copy_file(aliceFile, kept);
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);

  // The leftover went with its organisation: the new mailbox of that number
  // was given a file of its own, which a leftover in the way would have
  // refused as another organisation's.
  Org fresh = MakeOrg();
  const int64_t inbox = fresh.db->DefaultFolder(fresh.mailbox, FolderRole::Inbox)->id;
  EXPECT_EQ(fresh.db->ContentCount(inbox), 0);
  fresh.db.reset();

  std::filesystem::remove(aliceFile);
  std::filesystem::copy_file(kept, aliceFile);
  auto db = OrgDatabase::Open(path);
  HRESULT hr = S_OK;
  const std::u16string text = ThrownText([&] { db->ContentCount(inbox); }, &hr);
  EXPECT_EQ(hr, MAPI_E_CORRUPT_STORE);
  EXPECT_NE(text.find(u"organisation-mailbox-"), std::u16string::npos);
}

// Saves in different mailboxes write different files: one waits for no write
// transaction of the other.
TEST(OrgDatabase, SavesInDifferentMailboxesDoNotWaitForEachOther) {
  TestRoot root;
  Org org = MakeOrg();
  const int64_t bob = org.db->AddMailbox(org.store, u"Bob", u"bob", u"bob@example.com", u"/o=Org/cn=bob");
  const int64_t aliceInbox = org.db->DefaultFolder(org.mailbox, FolderRole::Inbox)->id;
  const int64_t bobInbox = org.db->DefaultFolder(bob, FolderRole::Inbox)->id;
  auto other = OrgDatabase::Open(OrgDatabase::DefaultPath());
  std::promise<void> aliceWriting;
  std::promise<int64_t> bobSaved;
  std::thread bobsWorker([&] {
    aliceWriting.get_future().wait();
    try {
      bobSaved.set_value(other->CreateMessage(bobInbox, {}, {Attached(2000, 4)}));
    } catch (...) {
      bobSaved.set_exception(std::current_exception());
    }
  });
  std::future_status bobWhileAliceWrote = std::future_status::deferred;
  org.db->InTransaction([&] {
    org.db->CreateMessage(aliceInbox, {}, {Attached(2000, 5)});
    aliceWriting.set_value();
    bobWhileAliceWrote = bobSaved.get_future().wait_for(std::chrono::seconds(5));
  });
  bobsWorker.join();
  EXPECT_EQ(bobWhileAliceWrote, std::future_status::ready);
  EXPECT_EQ(org.db->ContentCount(aliceInbox), 1);
  EXPECT_EQ(org.db->ContentCount(bobInbox), 1);
}

// An object that goes through many mailboxes keeps only the last few files
// open, and finds the others again when it comes back to them.
TEST(OrgDatabase, AnObjectGoingThroughManyMailboxesKeepsFewFilesOpen) {
  TestRoot root;
  Org org = MakeOrg();
  auto openHandles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator());
  };
  const auto before = openHandles();
  std::vector<int64_t> messages;
  for (int i = 0; i < 80; ++i) {
    const std::u16string name = u"User " + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                std::u16string(1, static_cast<char16_t>(u'0' + i / 26));
    const int64_t mailbox = org.db->AddMailbox(org.store, name, name, name, u"/o=Org/cn=" + name);
    messages.push_back(org.db->CreateMessage(org.db->DefaultFolder(mailbox, FolderRole::Inbox)->id, {}));
  }
  // Three handles a file (the file, its log and its shared memory): far fewer than 80 files' worth.
  EXPECT_LT(openHandles() - before, 150);
  for (int64_t id : messages) EXPECT_TRUE(org.db->GetMessage(id)) << id;
  EXPECT_EQ(org.db->Files().size(), 82u);  // the directory's, Alice's and the 80 mailboxes
}

}  // namespace
}  // namespace qn::store
