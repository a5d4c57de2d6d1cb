#include "OrgDatabase.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>

#include "FaultInjector.h"
#include "LogCheckpointer.h"
#include "MachineRoot.h"
#include "MapiCode.h"
#include "MapiTags.h"
#include "StoreSql.h"
#include "StoreError.h"
#include "StoreText.h"
#include "sqlite/BlobHandle.h"
#include "sqlite/StatementCache.h"
#include "sqlite/Transaction.h"

namespace qn::store {
namespace {

constexpr std::chrono::milliseconds kBusyTimeout{10000};

using sqlite::Statement;

// Workers of several processes save messages while others read: WAL lets
// readers go on beside the one writer, a writer waits up to 10 s for
// another, and NORMAL commits without waiting for the disk. A message is
// saved whole or not at all either way; a power failure may lose the last
// saves, which leaves the messages as they were before them. A commit's log
// writes go to the file in one write (LogBatchingVfs), which changes none of
// this. The connection is used under the object's own lock.
sqlite::Options OrganisationPolicy(bool create) {
  return {.raise = RaiseStoreFailure,
          .create = create,
          .journal = sqlite::Journal::Wal,
          .synchronous = sqlite::Synchronous::Normal,
          .busyTimeout = kBusyTimeout,
          .threading = sqlite::Threading::OwnerLocks,
          .batchLogWrites = true};
}

constexpr int kApplicationId = 0x514E4F52;         // "QNOR"
constexpr int kMailboxApplicationId = 0x514E4D42;  // "QNMB"
// 2: attachment data in a table of its own (1 kept it among the attachment's
// properties, inside the key's tree, which SQLite copies whole as it moves
// through the tree). 3: new mailboxes keep their messages in files of their
// own. Older files are migrated when they are opened.
constexpr int kSchemaVersion = 3;
constexpr int kFirstMigratedVersion = 1;
constexpr int kMailboxSchemaVersion = 1;
constexpr size_t kDataPiece = 1 << 20;  // attachment data moves through SQLite in pieces of this size
constexpr size_t kInListChunk = 500;
constexpr size_t kOpenMailFiles = 32;  // mailbox files an object keeps open
// A mailbox's own_file: its messages are in the directory file (0), in a
// file of its own made when it was first used (1: mailboxes added before the
// file was made with the mailbox), or in one made with the mailbox (2), whose
// absence means its messages are gone.
constexpr int64_t kFileMadeAtFirstUse = 1;
constexpr int64_t kFileMadeWithMailbox = 2;
constexpr ULONG kAttachDataId = PROP_ID(PR_ATTACH_DATA_BIN);

constexpr uint16_t kEntryFolder = 1;
constexpr uint16_t kEntryMessage = 2;

const char* const kDirectorySchema = R"sql(
CREATE TABLE admin_groups (
  id INTEGER PRIMARY KEY,
  parent_id INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL);
CREATE TABLE servers (
  id INTEGER PRIMARY KEY,
  group_id INTEGER NOT NULL,
  name TEXT NOT NULL COLLATE NOCASE UNIQUE,
  legacy_dn TEXT NOT NULL);
CREATE TABLE stores (
  id INTEGER PRIMARY KEY,
  server_id INTEGER NOT NULL,
  is_public INTEGER NOT NULL,
  name TEXT NOT NULL,
  provider_uid BLOB NOT NULL,
  root_folder_id INTEGER NOT NULL DEFAULT 0);
CREATE TABLE mailboxes (
  id INTEGER PRIMARY KEY,
  store_id INTEGER NOT NULL,
  display_name TEXT NOT NULL,
  account TEXT NOT NULL,
  email TEXT NOT NULL,
  legacy_dn TEXT NOT NULL,
  is_system INTEGER NOT NULL,
  root_folder_id INTEGER NOT NULL DEFAULT 0,
  own_file INTEGER NOT NULL DEFAULT 0);
CREATE INDEX mailboxes_by_store ON mailboxes(store_id);
CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  store_id INTEGER NOT NULL,
  mailbox_id INTEGER NOT NULL,
  parent_id INTEGER NOT NULL,
  entry_id TEXT NOT NULL UNIQUE,
  display_name TEXT NOT NULL,
  container_class TEXT NOT NULL,
  role INTEGER NOT NULL);
CREATE INDEX folders_by_parent ON folders(parent_id);
CREATE INDEX folders_by_mailbox_role ON folders(mailbox_id, role);
CREATE TABLE folder_props (
  folder_id INTEGER NOT NULL,
  prop_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  value,
  size INTEGER NOT NULL,
  PRIMARY KEY (folder_id, prop_id)) WITHOUT ROWID;
CREATE TABLE named_props (
  store_id INTEGER NOT NULL,
  prop_id INTEGER NOT NULL,
  guid BLOB NOT NULL,
  kind INTEGER NOT NULL,
  lid INTEGER NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (store_id, prop_id));
CREATE UNIQUE INDEX named_props_by_name ON named_props(store_id, guid, kind, lid, name);
CREATE TABLE profiles (
  owner TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL COLLATE NOCASE,
  mailbox_id INTEGER NOT NULL,
  PRIMARY KEY (owner, name));
CREATE TABLE organisation (
  uid BLOB NOT NULL);
)sql";

// The messages of a folder: in the directory file for public folders and for
// mailboxes made before mailboxes had files of their own, else in the file
// of the folder's mailbox, whose `mailbox_file` row says which organisation
// and mailbox it belongs to.
const char* const kMailSchema = R"sql(
CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  folder_id INTEGER NOT NULL,
  size INTEGER NOT NULL DEFAULT 0,
  has_attach INTEGER NOT NULL DEFAULT 0);
CREATE INDEX messages_by_folder ON messages(folder_id);
CREATE TABLE message_props (
  folder_id INTEGER NOT NULL,
  prop_id INTEGER NOT NULL,
  message_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  value,
  size INTEGER NOT NULL,
  PRIMARY KEY (folder_id, prop_id, message_id)) WITHOUT ROWID;
CREATE INDEX message_props_by_message ON message_props(message_id);
CREATE TABLE attachments (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL,
  num INTEGER NOT NULL,
  size INTEGER NOT NULL DEFAULT 0);
CREATE INDEX attachments_by_message ON attachments(message_id);
CREATE TABLE attachment_props (
  attachment_id INTEGER NOT NULL,
  prop_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  value,
  size INTEGER NOT NULL,
  PRIMARY KEY (attachment_id, prop_id)) WITHOUT ROWID;
CREATE TABLE attachment_data (
  attachment_id INTEGER PRIMARY KEY,
  data BLOB NOT NULL);
CREATE TABLE recipients (
  id INTEGER PRIMARY KEY,
  message_id INTEGER NOT NULL,
  row_id INTEGER NOT NULL);
CREATE INDEX recipients_by_message ON recipients(message_id);
CREATE TABLE recipient_props (
  recipient_id INTEGER NOT NULL,
  prop_id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  value,
  size INTEGER NOT NULL,
  PRIMARY KEY (recipient_id, prop_id)) WITHOUT ROWID;
)sql";

const char* const kMailboxFileSchema = R"sql(
CREATE TABLE mailbox_file (
  organisation_uid BLOB NOT NULL,
  mailbox_id INTEGER NOT NULL);
)sql";

struct DefaultFolderSpec {
  const char16_t* name;
  const char16_t* containerClass;
  FolderRole role;
};

const DefaultFolderSpec kDefaultFolders[] = {
    {u"Inbox", u"IPF.Note", FolderRole::Inbox},
    {u"Outbox", u"IPF.Note", FolderRole::Outbox},
    {u"Sent Items", u"IPF.Note", FolderRole::SentItems},
    {u"Deleted Items", u"IPF.Note", FolderRole::DeletedItems},
    {u"Drafts", u"IPF.Note", FolderRole::Drafts},
    {u"Junk E-mail", u"IPF.Note", FolderRole::JunkEmail},
    {u"Calendar", u"IPF.Appointment", FolderRole::Calendar},
    {u"Tasks", u"IPF.Task", FolderRole::Tasks},
    {u"Contacts", u"IPF.Contact", FolderRole::Contacts},
    {u"Journal", u"IPF.Journal", FolderRole::Journal},
    {u"Notes", u"IPF.StickyNote", FolderRole::Notes},
};

// Properties the store computes; writes of them are ignored.
bool IsComputedMessageProp(ULONG propId) {
  return propId == PROP_ID(PR_MESSAGE_SIZE) || propId == PROP_ID(PR_HASATTACH) || propId == PROP_ID(PR_ENTRYID) ||
         propId == PROP_ID(PR_INSTANCE_KEY);
}
bool IsComputedAttachmentProp(ULONG propId) {
  return propId == PROP_ID(PR_ATTACH_SIZE) || propId == PROP_ID(PR_ATTACH_NUM);
}

std::u16string PathText(const std::filesystem::path& path) { return Utf8ToUtf16(path.string()); }

// Which file a path names now: a file deleted and made anew under the same
// name is another one.
std::pair<uint64_t, uint64_t> FileIdOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

std::vector<uint8_t> RandomUid() {
  std::random_device random;
  std::vector<uint8_t> uid(16);
  for (auto& b : uid) b = static_cast<uint8_t>(random());
  return uid;
}

std::u16string HexText(const std::vector<uint8_t>& bytes) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  for (uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 15]);
  }
  return text;
}

// A value of `type` that stands for one whose content was not read.
PropValue EmptyValueOf(ULONG type) {
  switch (type) {
    case PT_UNICODE:
    case PT_STRING8:
      return PropValue::Text({});
    case PT_BINARY:
    case PT_CLSID:
      return PropValue::FromStored(type, std::vector<uint8_t>{});
    case PT_DOUBLE:
    case PT_R4:
    case PT_APPTIME:
      return PropValue::FromStored(type, 0.0);
    default:
      return PropValue::FromStored(type, int64_t{0});
  }
}

GroupRecord ReadGroup(const Statement& s) { return GroupRecord{s.Int(0), s.Int(1), s.Text(2)}; }
ServerRecord ReadServer(const Statement& s) { return ServerRecord{s.Int(0), s.Int(1), s.Text(2), s.Text(3)}; }
StoreRecord ReadStore(const Statement& s) {
  return StoreRecord{s.Int(0), s.Int(1), s.Int(2) != 0, s.Text(3), s.Blob(4), s.Int(5)};
}
MailboxRecord ReadMailbox(const Statement& s) {
  return MailboxRecord{s.Int(0), s.Int(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5), s.Int(6) != 0, s.Int(7)};
}
FolderRecord ReadFolder(const Statement& s) {
  return FolderRecord{s.Int(0),  s.Int(1),  s.Int(2),  s.Int(3),
                      s.Text(4), s.Text(5), s.Text(6), static_cast<FolderRole>(s.Int(7))};
}

constexpr const char* kGroupColumns = "SELECT id, parent_id, name FROM admin_groups ";
constexpr const char* kServerColumns = "SELECT id, group_id, name, legacy_dn FROM servers ";
constexpr const char* kStoreColumns =
    "SELECT id, server_id, is_public, name, provider_uid, root_folder_id FROM stores ";
constexpr const char* kMailboxColumns =
    "SELECT m.id, m.store_id, m.display_name, m.account, m.email, m.legacy_dn, m.is_system, m.root_folder_id "
    "FROM mailboxes m ";
constexpr const char* kFolderColumns =
    "SELECT id, store_id, mailbox_id, parent_id, entry_id, display_name, container_class, role FROM folders ";

}  // namespace

std::filesystem::path OrgDatabase::DefaultPath() { return qn::GetMachineRoot() / "organisation.db"; }

std::shared_ptr<OrgDatabase> OrgDatabase::Open(const std::filesystem::path& path) { return OpenFile(path, false); }
std::shared_ptr<OrgDatabase> OrgDatabase::Create(const std::filesystem::path& path) { return OpenFile(path, true); }

std::shared_ptr<OrgDatabase> OrgDatabase::OpenFile(const std::filesystem::path& path, bool create) {
  std::error_code ec;
  if (!create && !std::filesystem::is_regular_file(path, ec))
    throw StoreError(MAPI_E_NETWORK_ERROR,
                     u"The organisation database " + PathText(path) + u" does not exist: no organisation to reach.");
  std::shared_ptr<OrgDatabase> result(new OrgDatabase(sqlite::Database::Open(path, OrganisationPolicy(create))));
  try {
    if (create) result->CreateSchema();
    result->CheckSchema();
  } catch (const StoreError& e) {
    if (e.Result() == MAPI_E_NO_ACCESS) throw;
    // Whatever else went wrong with an existing file means it is no organisation database.
    HRESULT hr = e.Result() == MAPI_E_BUSY ? MAPI_E_BUSY : MAPI_E_CORRUPT_STORE;
    throw StoreError(hr, u"The organisation database " + PathText(path) +
                             u" is damaged or is not an organisation database (" + e.Text() + u")");
  }
  return result;
}

// One write transaction of a file at a time in this process. A condition
// variable rather than a timed mutex, so that ThreadSanitizer sees it whole.
//
// A connection drops its whole page cache whenever another one has
// committed, so when objects of the file take turns in writing (a worker
// each), each save began by reading again, inside the gate, every page it
// was about to change. A write transaction of an object that did not write
// last therefore runs on the gate's own connection, which keeps its pages
// while the turns go round; one object writing alone keeps its own
// connection, whose pages then serve its reads too.
struct OrgDatabase::WriteGate {
  explicit WriteGate(const std::filesystem::path& path) : checkpointer(path) {}
  std::mutex lock;
  std::condition_variable released;
  bool held = false;
  uint64_t objects = 0;          // made for the file, to tell them apart
  uint64_t lastWriter = 0;       // the object whose write transaction was the last
  LogCheckpointer checkpointer;  // see OnWalCommit
  // Opened by the first transaction that needs it, and again when the file
  // was made anew; used only by the gate's holder.
  std::unique_ptr<sqlite::Database> writer;
  std::pair<uint64_t, uint64_t> writerFile;
  std::unique_ptr<sqlite::StatementCache> statements;  // before their connection
  int walPages = 0;                                    // see OnWalCommit

  // Makes `writer` a connection to the file `fileId` names, opening it when
  // it is not; false when `path` names another file by now.
  bool OpenWriter(const std::filesystem::path& path, std::pair<uint64_t, uint64_t> fileId) {
    if (writer && writerFile == fileId) return true;
    statements.reset();
    writer.reset();
    auto db = std::make_unique<sqlite::Database>(sqlite::Database::Open(path, OrganisationPolicy(false)));
    UseConnection(*db, &walPages);
    statements = std::make_unique<sqlite::StatementCache>(*db);
    writer = std::move(db);
    writerFile = FileIdOf(path);
    return writerFile == fileId;
  }
};

// One database file as this object uses it: its own connection, and its
// place at the file's write gate.
struct OrgDatabase::File {
  File(sqlite::Database connection, int64_t fileNumber)
      : db(std::make_unique<sqlite::Database>(std::move(connection))),
        statements(std::make_unique<sqlite::StatementCache>(*db)),
        path(db->Path()),
        number(fileNumber),
        gate(WriteGateOf(path)),
        fileId(FileIdOf(path)) {
    {
      std::lock_guard lock(gate->lock);
      writerId = ++gate->objects;
    }
    UseConnection(*db, &walPages);
  }
  // The cached statements go before their connection.
  ~File() { statements.reset(); }

  std::unique_ptr<sqlite::Database> db;
  std::unique_ptr<sqlite::StatementCache> statements;
  std::filesystem::path path;
  int64_t number;  // the mailbox whose file it is; 0: the directory file
  std::shared_ptr<WriteGate> gate;
  std::pair<uint64_t, uint64_t> fileId;  // device and inode of the file the connection opened
  uint64_t writerId = 0;                 // the object's number at the gate
  bool holdsGate = false;                // while a write transaction of the file is open
  bool onGateWriter = false;             // that transaction runs on the gate's connection
  uint64_t lastUse = 0;                  // see MailFile
  int walPages = 0;                      // of the object's own connection; see OnWalCommit
};

OrgDatabase::OrgDatabase(sqlite::Database db)
    : m_path(db.Path()), m_directory(std::make_unique<File>(std::move(db), 0)) {}

void OrgDatabase::UseConnection(sqlite::Database& db, int* walPages) {
  // Replaces SQLite's own checkpoint after a commit, which runs inside the
  // write transaction's lock and so made every other writer wait on its
  // disk syncs.
  sqlite3_wal_hook(db.Handle(), &OrgDatabase::OnWalCommit, walPages);
  // Freed pages keep their old bytes until they are reused or the store is
  // defragmented (SQLite's own default; this system's SQLite is built to zero
  // them): zeroing them wrote every page of a replaced attachment a second
  // time into the log and again at the checkpoint, more than half of a
  // zipped message's page writes. Deleted cells are still cleared where that
  // costs no write.
  db.Exec("PRAGMA secure_delete=FAST");
}

// SQLite's own policy, per connection, made every connection whose commit
// found the log over the size checkpoint it, with its two disk syncs, before
// the save returned: with several workers the log stayed long (readers hold
// it) and nearly every save paid them, and even one worker paid them every
// few dozen saves. The connections of a file share one count instead (told
// to the file's checkpointer after each commit), and the checkpointer copies
// the log on a thread of its own, so no save waits on the disk. Durability is
// unchanged: a commit is whole in the log before it returns either way; the
// copy only moves it into the file.
int OrgDatabase::OnWalCommit(void* walPages, sqlite3*, const char*, int pages) {
  *static_cast<int*>(walPages) = pages;
  return SQLITE_OK;
}

OrgDatabase::~OrgDatabase() {
  for (auto& [number, file] : m_mailFiles) ReleaseWriteGate(*file);
  ReleaseWriteGate(*m_directory);
}

OrgDatabase::File& OrgDatabase::Directory() const { return *m_directory; }
sqlite::Database& OrgDatabase::Db() const { return Db(Directory()); }
Statement OrgDatabase::Prepare(const std::string& sql) const { return Prepare(Directory(), sql); }

sqlite::Database& OrgDatabase::Db(const File& file) const { return file.onGateWriter ? *file.gate->writer : *file.db; }

Statement OrgDatabase::Prepare(const File& file, const std::string& sql) const {
  // Lists of keys vary in length: those statements are not kept.
  if (sql.find('?') != sql.rfind('?') && sql.find("IN (") != std::string::npos) return Statement(Db(file), sql);
  return (file.onGateWriter ? *file.gate->statements : *file.statements).Lend(sql);
}

std::shared_ptr<OrgDatabase::WriteGate> OrgDatabase::WriteGateOf(const std::filesystem::path& path) {
  static std::mutex gatesLock;
  static std::map<std::filesystem::path, std::weak_ptr<WriteGate>> gates;
  std::lock_guard lock(gatesLock);
  const std::filesystem::path file = std::filesystem::absolute(path).lexically_normal();
  std::weak_ptr<WriteGate>& entry = gates[file];
  std::shared_ptr<WriteGate> gate = entry.lock();
  if (gate) return gate;
  entry = gate = std::make_shared<WriteGate>(file);
  // A process that goes through many mailboxes' files leaves no gate behind for each.
  std::erase_if(gates, [](const auto& other) { return other.second.expired(); });
  return gate;
}

std::filesystem::path OrgDatabase::MailboxFilePath(int64_t mailboxId) const {
  return m_path.parent_path() /
         (m_path.stem().string() + "-mailbox-" + std::to_string(mailboxId) + m_path.extension().string());
}

OrgDatabase::File* OrgDatabase::MailFile(int64_t number) const {
  if (number == 0) return m_directory.get();
  if (auto it = m_mailFiles.find(number); it != m_mailFiles.end()) {
    it->second->lastUse = ++m_uses;
    return it->second.get();
  }
  Statement own = Prepare("SELECT own_file FROM mailboxes WHERE id = ?");
  own.Bind(1, number);
  if (!own.Step() || own.Int(0) == 0) return nullptr;
  const bool create = own.Int(0) == kFileMadeAtFirstUse;
  own.Reset();
  // An object that goes through many mailboxes keeps the connections of the
  // last few only: each holds three file handles.
  if (m_mailFiles.size() >= kOpenMailFiles) {
    auto oldest = m_mailFiles.end();
    for (auto it = m_mailFiles.begin(); it != m_mailFiles.end(); ++it)
      if (!it->second->holdsGate && (oldest == m_mailFiles.end() || it->second->lastUse < oldest->second->lastUse))
        oldest = it;
    if (oldest != m_mailFiles.end()) m_mailFiles.erase(oldest);
  }
  std::unique_ptr<File> file = OpenMailFile(number, create);
  file->lastUse = ++m_uses;
  return m_mailFiles.emplace(number, std::move(file)).first->second.get();
}

std::unique_ptr<OrgDatabase::File> OrgDatabase::OpenMailFile(int64_t number, bool create) const {
  const std::filesystem::path path = MailboxFilePath(number);
  std::error_code ec;
  // Made anew, it would pass an empty mailbox off as the one whose messages
  // were lost.
  if (!create && !std::filesystem::is_regular_file(path, ec))
    throw StoreError(MAPI_E_CORRUPT_STORE,
                     u"The mailbox file " + PathText(path) + u" is missing: the mailbox's messages are not there.");
  auto file = std::make_unique<File>(sqlite::Database::Open(path, OrganisationPolicy(create)), number);
  try {
    // Made here when the mailbox is added (or, for one added before that, the
    // first time it is used), by whichever connection comes first; the others
    // find it made (and take no write lock to see it).
    const sqlite::Database& db = *file->db;
    auto tableCount = [&db] {
      Statement tables(db, "SELECT COUNT(*) FROM sqlite_master");
      tables.Step();
      return tables.Int(0);
    };
    if (tableCount() == 0) {
      sqlite::Transaction made(db, sqlite::Transaction::Kind::Immediate);
      if (tableCount() == 0) {
        db.Exec(kMailSchema);
        db.Exec(kMailboxFileSchema);
        Statement owner(db, "INSERT INTO mailbox_file(organisation_uid, mailbox_id) VALUES(?, ?)");
        owner.Bind(1, m_organisationUid).Bind(2, number).Run();
        db.Exec(("PRAGMA application_id=" + std::to_string(kMailboxApplicationId)).c_str());
        db.Exec(("PRAGMA user_version=" + std::to_string(kMailboxSchemaVersion)).c_str());
      }
      made.Commit();
    }
    if (PragmaValue(*file, "application_id") != kMailboxApplicationId ||
        PragmaValue(*file, "user_version") != kMailboxSchemaVersion)
      throw StoreError(MAPI_E_CORRUPT_STORE, u"unknown file format");
    Statement owner(db, "SELECT organisation_uid, mailbox_id FROM mailbox_file");
    if (!owner.Step() || owner.Blob(0) != m_organisationUid || owner.Int(1) != number)
      throw StoreError(MAPI_E_CORRUPT_STORE, u"the file belongs to another organisation or mailbox");
  } catch (const StoreError& e) {
    if (e.Result() == MAPI_E_NO_ACCESS || e.Result() == MAPI_E_BUSY) throw;
    throw StoreError(MAPI_E_CORRUPT_STORE, u"The mailbox file " + PathText(path) +
                                               u" is damaged or is not a mailbox file of this organisation (" +
                                               e.Text() + u")");
  }
  return file;
}

OrgDatabase::File* OrgDatabase::FileOfFolder(int64_t folderId) const {
  if (auto it = m_folderFiles.find(folderId); it != m_folderFiles.end()) return MailFile(it->second);
  Statement s = Prepare(
      "SELECT CASE WHEN COALESCE(m.own_file, 0) = 0 THEN 0 ELSE m.id END "
      "FROM folders f LEFT JOIN mailboxes m ON m.id = f.mailbox_id WHERE f.id = ?");
  s.Bind(1, folderId);
  if (!s.Step()) return nullptr;
  const int64_t number = s.Int(0);
  s.Reset();
  File* file = MailFile(number);
  if (file) m_folderFiles.emplace(folderId, number);  // a folder never moves to another file
  return file;
}

void OrgDatabase::ReleaseWriteGate(File& file) {
  if (!file.holdsGate) return;
  {
    std::lock_guard lock(file.gate->lock);
    file.gate->held = false;
  }
  file.holdsGate = false;
  file.onGateWriter = false;
  file.gate->released.notify_one();
}

void OrgDatabase::Begin() { ++m_transactionDepth; }

OrgDatabase::File& OrgDatabase::Writing(File& file) {
  if (m_transactionDepth == 0 || file.holdsGate) return file;
  // Writers of this process queue at the file's gate and start the moment
  // the one before them ends, instead of sleeping in SQLite's busy handler;
  // other processes' writers meet SQLite's. Both wait as long.
  {
    std::unique_lock lock(file.gate->lock);
    if (!file.gate->released.wait_for(lock, kBusyTimeout, [&] { return !file.gate->held; }))
      throw StoreError(MAPI_E_BUSY,
                       u"The organisation database " + PathText(file.path) + u" is being written for too long.");
    file.gate->held = true;
    file.onGateWriter = file.gate->lastWriter != 0 && file.gate->lastWriter != file.writerId;
    file.gate->lastWriter = file.writerId;
  }
  file.holdsGate = true;
  try {
    if (file.onGateWriter) file.onGateWriter = file.gate->OpenWriter(file.path, file.fileId);
    Db(file).Exec("BEGIN IMMEDIATE");
  } catch (...) {
    ReleaseWriteGate(file);
    throw;
  }
  m_begun.push_back(&file);
  return file;
}

void OrgDatabase::Commit() {
  if (m_transactionDepth > 1) {
    --m_transactionDepth;
    return;
  }
  // The directory file first: a crash before a mailbox file's commit then
  // leaves its folders without new messages, never messages in a folder that
  // was not stored.
  std::stable_partition(m_begun.begin(), m_begun.end(), [](const File* f) { return f->number == 0; });
  while (!m_begun.empty()) {
    File& file = *m_begun.front();
    Db(file).Exec("COMMIT");  // a failure leaves the rest to Rollback
    const int walPages = std::exchange(file.onGateWriter ? file.gate->walPages : file.walPages, 0);
    ReleaseWriteGate(file);
    m_begun.erase(m_begun.begin());
    file.gate->checkpointer.Committed(walPages);
  }
  --m_transactionDepth;
}

void OrgDatabase::Rollback() {
  if (--m_transactionDepth > 0) return;
  for (File* file : m_begun) {
    sqlite3_exec(Db(*file).Handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    ReleaseWriteGate(*file);
  }
  m_begun.clear();
}

void OrgDatabase::CreateSchema() {
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    Writing(Directory());
    Statement version = Prepare("PRAGMA user_version");
    version.Step();
    Statement tables = Prepare("SELECT COUNT(*) FROM sqlite_master");
    tables.Step();
    if (version.Int(0) != 0 || tables.Int(0) != 0) return;  // made already, by us or by someone else
    Db().Exec(kDirectorySchema);
    Db().Exec(kMailSchema);
    Statement uid = Prepare("INSERT INTO organisation(uid) VALUES(?)");
    uid.Bind(1, RandomUid()).Run();
    Db().Exec(("PRAGMA application_id=" + std::to_string(kApplicationId)).c_str());
    Db().Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
    // Before the commit: no connection can know the new organisation yet.
    RemoveLeftOverMailboxFiles();
  });
}

// Mailbox files left beside a directory file that was deleted belong to none
// of the new organisation's mailboxes, which would otherwise find them by
// their numbers (and refuse them as another organisation's).
void OrgDatabase::RemoveLeftOverMailboxFiles() const {
  const std::string prefix = m_path.stem().string() + "-mailbox-";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(m_path.parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.find(m_path.extension().string()) != std::string::npos)
      std::filesystem::remove(entry.path(), ec);
  }
}

int64_t OrgDatabase::PragmaValue(const char* pragma) const { return PragmaValue(Directory(), pragma); }

int64_t OrgDatabase::PragmaValue(const File& file, const char* pragma) const {
  Statement s = Prepare(file, std::string("PRAGMA ") + pragma);
  return s.Step() ? s.Int(0) : 0;
}

void OrgDatabase::CheckSchema() {
  if (PragmaValue("application_id") == kApplicationId && PragmaValue("user_version") == kFirstMigratedVersion)
    MigrateAttachmentData();
  if (PragmaValue("application_id") == kApplicationId && PragmaValue("user_version") == 2) MigrateToMailboxFiles();
  if (PragmaValue("application_id") != kApplicationId || PragmaValue("user_version") != kSchemaVersion)
    throw StoreError(MAPI_E_CORRUPT_STORE, u"unknown file format");
  Statement uid = Prepare("SELECT uid FROM organisation");
  if (!uid.Step()) throw StoreError(MAPI_E_CORRUPT_STORE, u"the organisation has no uid");
  m_organisationUid = uid.Blob(0);
}

void OrgDatabase::MigrateAttachmentData() {
  // One transaction: the file is of the old layout or of the new one, never between.
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    Writing(Directory());
    if (PragmaValue("user_version") != kFirstMigratedVersion) return;  // another connection did it meanwhile
    const std::string data = std::to_string(kAttachDataId);
    Db().Exec(("CREATE TABLE attachment_data (attachment_id INTEGER PRIMARY KEY, data BLOB NOT NULL);"
               "INSERT INTO attachment_data(attachment_id, data) SELECT attachment_id, value FROM attachment_props "
               "WHERE prop_id = " +
               data +
               " AND typeof(value) = 'blob';"
               "UPDATE attachment_props SET value = NULL WHERE prop_id = " +
               data + " AND typeof(value) = 'blob';")
                  .c_str());
    Db().Exec("PRAGMA user_version=2");
  });
}

// The existing mailboxes keep their messages in the directory file, where
// their ids say they are; mailboxes made from now on get files of their own.
void OrgDatabase::MigrateToMailboxFiles() {
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    Writing(Directory());
    if (PragmaValue("user_version") != 2) return;  // another connection did it meanwhile
    Db().Exec(
        "ALTER TABLE mailboxes ADD COLUMN own_file INTEGER NOT NULL DEFAULT 0;"
        "CREATE TABLE organisation (uid BLOB NOT NULL);");
    Statement uid = Prepare("INSERT INTO organisation(uid) VALUES(?)");
    uid.Bind(1, RandomUid()).Run();
    Db().Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str());
  });
}

void OrgDatabase::CheckMailboxFile(int64_t mailboxId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  MailFile(mailboxId);
}

std::vector<std::filesystem::path> OrgDatabase::Files() const {
  qn::RecursiveMutexScope lock(m_mutex);
  std::vector<std::filesystem::path> files{m_path};
  Statement s = Prepare("SELECT id FROM mailboxes WHERE own_file != 0 ORDER BY id");
  std::error_code ec;
  while (s.Step())
    if (std::filesystem::path file = MailboxFilePath(s.Int(0)); std::filesystem::exists(file, ec))
      files.push_back(std::move(file));  // one of an older mailbox is made when it is first used
  return files;
}

// --- Organisation --------------------------------------------------------

int64_t OrgDatabase::AddGroup(std::u16string_view name, int64_t parentId) {
  qn::RecursiveMutexScope lock(m_mutex);
  Writing(Directory());
  Statement s = Prepare("INSERT INTO admin_groups(parent_id, name) VALUES(?, ?)");
  s.Bind(1, parentId).Bind(2, name).Run();
  return Db().LastInsertRowId();
}

int64_t OrgDatabase::AddServer(int64_t groupId, std::u16string_view name, std::u16string_view legacyDn) {
  qn::RecursiveMutexScope lock(m_mutex);
  Writing(Directory());
  Statement s = Prepare("INSERT INTO servers(group_id, name, legacy_dn) VALUES(?, ?, ?)");
  s.Bind(1, groupId).Bind(2, name).Bind(3, legacyDn).Run();
  return Db().LastInsertRowId();
}

int64_t OrgDatabase::InsertFolder(int64_t storeId, int64_t mailboxId, int64_t parentId, std::u16string_view displayName,
                                  std::u16string_view containerClass, FolderRole role) {
  // Called inside a write transaction, so the next id is ours.
  Writing(Directory());
  Statement next = Prepare("SELECT COALESCE(MAX(id), 0) + 1 FROM folders");
  next.Step();
  int64_t id = next.Int(0);
  Statement uid = Prepare("SELECT provider_uid FROM stores WHERE id = ?");
  uid.Bind(1, storeId);
  if (!uid.Step()) throw StoreError(MAPI_E_NOT_FOUND, u"No such store");
  std::u16string entryId = HexText(MakeEntryId(uid.Blob(0), kEntryFolder, id));
  Statement s(Db(),
              "INSERT INTO folders(id, store_id, mailbox_id, parent_id, entry_id, display_name, container_class, role) "
              "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
  s.Bind(1, id).Bind(2, storeId).Bind(3, mailboxId).Bind(4, parentId).Bind(5, std::u16string_view(entryId));
  s.Bind(6, displayName).Bind(7, containerClass).Bind(8, static_cast<int64_t>(role)).Run();
  return id;
}

int64_t OrgDatabase::AddStore(int64_t serverId, bool isPublic, std::u16string_view name) {
  int64_t id = 0;
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    Writing(Directory());
    Statement s = Prepare("INSERT INTO stores(server_id, is_public, name, provider_uid) VALUES(?, ?, ?, ?)");
    s.Bind(1, serverId).Bind(2, int64_t{isPublic ? 1 : 0}).Bind(3, name).Bind(4, RandomUid()).Run();
    id = Db().LastInsertRowId();
    if (isPublic) {
      int64_t root = InsertFolder(id, 0, 0, u"Public Folders", u"", FolderRole::Root);
      Statement u = Prepare("UPDATE stores SET root_folder_id = ? WHERE id = ?");
      u.Bind(1, root).Bind(2, id).Run();
    }
  });
  return id;
}

int64_t OrgDatabase::AddMailbox(int64_t storeId, std::u16string_view displayName, std::u16string_view account,
                                std::u16string_view email, std::u16string_view legacyDn, bool isSystem) {
  int64_t id = 0;
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    Writing(Directory());
    Statement s(Db(),
                "INSERT INTO mailboxes(store_id, display_name, account, email, legacy_dn, is_system, own_file) "
                "VALUES(?, ?, ?, ?, ?, ?, ?)");
    s.Bind(1, storeId).Bind(2, displayName).Bind(3, account).Bind(4, email).Bind(5, legacyDn);
    s.Bind(6, int64_t{isSystem ? 1 : 0}).Bind(7, kFileMadeWithMailbox).Run();
    id = Db().LastInsertRowId();
    // Only adding a mailbox makes its file: opening one later never does.
    // A file left by a rolled-back addition is this mailbox's, empty.
    OpenMailFile(id, true);
    int64_t root = InsertFolder(storeId, id, 0, u"Top of Information Store", u"", FolderRole::Root);
    for (const DefaultFolderSpec& spec : kDefaultFolders)
      InsertFolder(storeId, id, root, spec.name, spec.containerClass, spec.role);
    Statement u = Prepare("UPDATE mailboxes SET root_folder_id = ? WHERE id = ?");
    u.Bind(1, root).Bind(2, id).Run();
  });
  return id;
}

std::vector<int64_t> OrgDatabase::AddSystemMailboxes(int64_t storeId) {
  std::vector<int64_t> ids;
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    auto store = GetStore(storeId);
    if (!store || store->isPublic)
      throw StoreError(MAPI_E_NOT_FOUND, u"System mailboxes live in a private store, and this is none.");
    auto server = GetServer(store->serverId);
    if (!server) throw StoreError(MAPI_E_NOT_FOUND, u"The store's server does not exist.");
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" from a random uid.
    auto braced = [] {
      std::u16string hex = HexText(RandomUid());
      return u"{" + hex.substr(0, 8) + u"-" + hex.substr(8, 4) + u"-" + hex.substr(12, 4) + u"-" + hex.substr(16, 4) +
             u"-" + hex.substr(20) + u"}";
    };
    auto add = [&](const std::u16string& name, const std::u16string& cn) {
      ids.push_back(AddMailbox(storeId, name, u"", u"", server->legacyDn + u"/cn=" + cn, true));
    };
    bool firstPrivate = true;
    for (const StoreRecord& other : Stores(server->id))
      if (!other.isPublic && other.id != storeId)
        for (const MailboxRecord& m : Mailboxes(other.id))
          if (m.isSystem && m.displayName == u"System Attendant") firstPrivate = false;
    if (firstPrivate) {
      add(u"System Attendant", u"Microsoft System Attendant");
      add(u"SMTP (" + server->name + u"-" + braced() + u")", u"Microsoft SMTP");
    }
    std::u16string mailbox = u"SystemMailbox" + braced();
    add(mailbox, mailbox);
  });
  return ids;
}

int64_t OrgDatabase::AddFolder(int64_t parentId, std::u16string_view displayName, std::u16string_view containerClass,
                               FolderRole role) {
  int64_t id = 0;
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    auto parent = GetFolder(parentId);
    if (!parent) throw StoreError(MAPI_E_NOT_FOUND, u"The parent folder does not exist");
    id = InsertFolder(parent->storeId, parent->mailboxId, parentId, displayName, containerClass, role);
  });
  return id;
}

std::vector<GroupRecord> OrgDatabase::Groups(int64_t parentId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kGroupColumns) + "WHERE parent_id = ? ORDER BY id");
  s.Bind(1, parentId);
  std::vector<GroupRecord> out;
  while (s.Step()) out.push_back(ReadGroup(s));
  return out;
}

std::vector<ServerRecord> OrgDatabase::Servers(int64_t groupId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kServerColumns) + "WHERE group_id = ? ORDER BY id");
  s.Bind(1, groupId);
  std::vector<ServerRecord> out;
  while (s.Step()) out.push_back(ReadServer(s));
  return out;
}

std::optional<ServerRecord> OrgDatabase::FindServer(std::u16string_view name) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kServerColumns) + "WHERE name = ?");
  s.Bind(1, name);
  if (!s.Step()) return std::nullopt;
  return ReadServer(s);
}

std::optional<ServerRecord> OrgDatabase::FindServerByLegacyDn(std::u16string_view legacyDn) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kServerColumns) + "WHERE legacy_dn = ? COLLATE NOCASE ORDER BY id");
  s.Bind(1, legacyDn);
  if (!s.Step()) return std::nullopt;
  return ReadServer(s);
}

std::optional<ServerRecord> OrgDatabase::GetServer(int64_t id) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kServerColumns) + "WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return ReadServer(s);
}

std::vector<StoreRecord> OrgDatabase::Stores(int64_t serverId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kStoreColumns) + "WHERE server_id = ? ORDER BY id");
  s.Bind(1, serverId);
  std::vector<StoreRecord> out;
  while (s.Step()) out.push_back(ReadStore(s));
  return out;
}

std::optional<StoreRecord> OrgDatabase::GetStore(int64_t id) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kStoreColumns) + "WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return ReadStore(s);
}

std::vector<MailboxRecord> OrgDatabase::Mailboxes(int64_t storeId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kMailboxColumns) + "WHERE m.store_id = ? ORDER BY m.id");
  s.Bind(1, storeId);
  std::vector<MailboxRecord> out;
  while (s.Step()) out.push_back(ReadMailbox(s));
  return out;
}

std::optional<MailboxRecord> OrgDatabase::GetMailbox(int64_t id) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kMailboxColumns) + "WHERE m.id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return ReadMailbox(s);
}

std::optional<MailboxRecord> OrgDatabase::FindMailbox(int64_t serverId, std::u16string_view name,
                                                      std::u16string_view email) const {
  qn::RecursiveMutexScope lock(m_mutex);
  static const char* const kBy[] = {"m.display_name", "m.account", "m.email", "m.legacy_dn"};
  for (int i = 0; i < 4; ++i) {
    std::u16string_view key = i >= 2 && !email.empty() ? email : name;
    if (key.empty()) continue;
    Statement s =
        Prepare(std::string(kMailboxColumns) + "JOIN stores s ON m.store_id = s.id WHERE s.server_id = ? AND " +
                kBy[i] + " = ? COLLATE NOCASE ORDER BY m.id");
    s.Bind(1, serverId).Bind(2, key);
    if (s.Step()) return ReadMailbox(s);
  }
  return std::nullopt;
}

std::optional<MailboxRecord> OrgDatabase::FindMailboxByAccount(std::u16string_view account) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kMailboxColumns) + "WHERE m.account = ? COLLATE NOCASE ORDER BY m.id");
  s.Bind(1, account);
  if (!s.Step()) return std::nullopt;
  return ReadMailbox(s);
}

// --- Folders -------------------------------------------------------------

std::optional<FolderRecord> OrgDatabase::GetFolder(int64_t id) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kFolderColumns) + "WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return ReadFolder(s);
}

std::optional<FolderRecord> OrgDatabase::FindFolder(std::u16string_view entryId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kFolderColumns) + "WHERE entry_id = ?");
  s.Bind(1, entryId);
  if (!s.Step()) return std::nullopt;
  return ReadFolder(s);
}

std::vector<FolderRecord> OrgDatabase::ChildFolders(int64_t parentId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kFolderColumns) + "WHERE parent_id = ? ORDER BY id");
  s.Bind(1, parentId);
  std::vector<FolderRecord> out;
  while (s.Step()) out.push_back(ReadFolder(s));
  return out;
}

std::optional<FolderRecord> OrgDatabase::DefaultFolder(int64_t mailboxId, FolderRole role) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare(std::string(kFolderColumns) + "WHERE mailbox_id = ? AND role = ? ORDER BY id");
  s.Bind(1, mailboxId).Bind(2, static_cast<int64_t>(role));
  if (!s.Step()) return std::nullopt;
  return ReadFolder(s);
}

LONG OrgDatabase::ContentCount(int64_t folderId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  const File* file = FileOfFolder(folderId);
  if (!file) return 0;
  Statement s = Prepare(*file, "SELECT COUNT(*) FROM messages WHERE folder_id = ?");
  s.Bind(1, folderId).Step();
  return static_cast<LONG>(s.Int(0));
}

PropMap OrgDatabase::FolderProps(int64_t folderId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare("SELECT prop_id, type, value FROM folder_props WHERE folder_id = ?");
  s.Bind(1, folderId);
  PropMap props;
  while (s.Step()) props[static_cast<ULONG>(s.Int(0))] = ColumnValue(s, static_cast<ULONG>(s.Int(1)), 2);
  return props;
}

void OrgDatabase::SetFolderProp(int64_t folderId, ULONG tag, const PropValue& value) {
  qn::RecursiveMutexScope lock(m_mutex);
  Writing(Directory());
  if (value.IsMissing()) {
    Statement s = Prepare("DELETE FROM folder_props WHERE folder_id = ? AND prop_id = ?");
    s.Bind(1, folderId).Bind(2, int64_t{PROP_ID(tag)}).Run();
    return;
  }
  Statement s =
      Prepare("INSERT OR REPLACE INTO folder_props(folder_id, prop_id, type, value, size) VALUES(?, ?, ?, ?, ?)");
  s.Bind(1, folderId).Bind(2, int64_t{PROP_ID(tag)}).Bind(3, int64_t{value.Type()});
  BindValue(s, 4, value);
  s.Bind(5, int64_t{value.Size(PT_UNSPECIFIED)}).Run();
}

// --- Messages ------------------------------------------------------------

std::vector<uint8_t> OrgDatabase::MakeEntryId(const std::vector<uint8_t>& providerUid, uint16_t kind, int64_t id) {
  // Flags (4 bytes), the store's provider uid (16), the kind (2), the id (8), big-endian.
  std::vector<uint8_t> bytes(30, 0);
  for (size_t i = 0; i < 16 && i < providerUid.size(); ++i) bytes[4 + i] = providerUid[i];
  bytes[20] = static_cast<uint8_t>(kind >> 8);
  bytes[21] = static_cast<uint8_t>(kind);
  for (int i = 0; i < 8; ++i)
    bytes[22 + static_cast<size_t>(i)] = static_cast<uint8_t>(static_cast<uint64_t>(id) >> (56 - 8 * i));
  return bytes;
}

std::vector<uint8_t> OrgDatabase::ProviderUidOfFolder(int64_t folderId) const {
  Statement s = Prepare("SELECT s.provider_uid FROM folders f JOIN stores s ON f.store_id = s.id WHERE f.id = ?");
  s.Bind(1, folderId);
  return s.Step() ? s.Blob(0) : std::vector<uint8_t>(16, 0);
}

int64_t OrgDatabase::CreateMessage(int64_t folderId, const PropMap& props, const std::vector<PropMap>& attachments,
                                   const std::vector<PropMap>& recipients) {
  int64_t id = 0;
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    MessageChanges changes;
    changes.folderId = folderId;
    changes.set = props;
    for (const PropMap& a : attachments) changes.attachments.push_back(AttachmentChanges{0, false, a, {}});
    id = SaveMessage(changes);
    File& file = Writing(*FileOfId(id));
    int64_t row = 0;
    for (const PropMap& r : recipients) {
      Statement s = Prepare(file, "INSERT INTO recipients(message_id, row_id) VALUES(?, ?)");
      s.Bind(1, id).Bind(2, row++).Run();
      int64_t recipientId = Db(file).LastInsertRowId();
      for (const auto& [propId, value] : r) {
        if (value.IsMissing()) continue;
        Statement p(
            Db(file),
            "INSERT OR REPLACE INTO recipient_props(recipient_id, prop_id, type, value, size) VALUES(?, ?, ?, ?, ?)");
        p.Bind(1, recipientId).Bind(2, int64_t{propId});
        p.Bind(3, int64_t{value.Type()});
        BindValue(p, 4, value);
        p.Bind(5, int64_t{value.Size(PT_UNSPECIFIED)}).Run();
      }
    }
    if (!recipients.empty()) UpdateMessageSize(file, id);
  });
  return id;
}

std::optional<MessageRecord> OrgDatabase::GetMessage(int64_t id) const {
  qn::RecursiveMutexScope lock(m_mutex);
  const File* file = FileOfId(id);
  if (!file) return std::nullopt;
  Statement s = Prepare(*file, "SELECT id, folder_id, size, has_attach FROM messages WHERE id = ?");
  s.Bind(1, id);
  if (!s.Step()) return std::nullopt;
  return MessageRecord{s.Int(0), s.Int(1), static_cast<LONG>(s.Int(2)), s.Int(3) != 0};
}

PropMap OrgDatabase::MessageProps(int64_t id) const {
  qn::RecursiveMutexScope lock(m_mutex);
  PropMap props;
  const File* file = FileOfId(id);
  if (!file) return props;
  Statement s = Prepare(*file, "SELECT prop_id, type, value FROM message_props WHERE message_id = ?");
  s.Bind(1, id);
  while (s.Step()) props[static_cast<ULONG>(s.Int(0))] = ColumnValue(s, static_cast<ULONG>(s.Int(1)), 2);
  return props;
}

std::vector<AttachmentRecord> OrgDatabase::Attachments(int64_t messageId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  std::vector<AttachmentRecord> out;
  const File* file = FileOfId(messageId);
  if (!file) return out;
  Statement s = Prepare(*file, "SELECT id, num, size FROM attachments WHERE message_id = ? ORDER BY num");
  s.Bind(1, messageId);
  while (s.Step())
    out.push_back(AttachmentRecord{s.Int(0), static_cast<LONG>(s.Int(1)), static_cast<LONG>(s.Int(2)), {}, 0});
  for (AttachmentRecord& a : out) {
    Statement p = Prepare(*file,
                          "SELECT prop_id, type, CASE WHEN prop_id = ? THEN NULL ELSE value END, size "
                          "FROM attachment_props WHERE attachment_id = ?");
    p.Bind(1, int64_t{kAttachDataId}).Bind(2, a.id);
    while (p.Step()) {
      auto propId = static_cast<ULONG>(p.Int(0));
      if (propId == kAttachDataId)
        a.dataSize = static_cast<ULONG>(p.Int(3));
      else
        a.props[propId] = ColumnValue(p, static_cast<ULONG>(p.Int(1)), 2);
    }
  }
  return out;
}

PropValue OrgDatabase::AttachmentProp(int64_t attachmentId, ULONG propId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  const File* file = FileOfId(attachmentId);
  if (!file) return PropValue();
  Statement s = Prepare(*file, "SELECT type, value FROM attachment_props WHERE attachment_id = ? AND prop_id = ?");
  s.Bind(1, attachmentId).Bind(2, int64_t{propId});
  if (!s.Step()) return PropValue();
  const auto type = static_cast<ULONG>(s.Int(0));
  if (propId != kAttachDataId || !s.IsNull(1)) return ColumnValue(s, type, 1);
  std::vector<uint8_t> data;
  ReadAttachmentData(attachmentId,
                     [&](std::span<const uint8_t> piece) { data.insert(data.end(), piece.begin(), piece.end()); });
  return PropValue::FromStored(type, std::move(data));
}

bool OrgDatabase::ReadAttachmentData(int64_t attachmentId,
                                     const std::function<void(std::span<const uint8_t>)>& piece) const {
  qn::RecursiveMutexScope lock(m_mutex);
  const File* file = FileOfId(attachmentId);
  if (!file) return false;
  // Data of up to one piece comes with its length; larger data is read in pieces.
  Statement s = Prepare(*file,
                        "SELECT length(data), CASE WHEN length(data) <= ?2 THEN data END "
                        "FROM attachment_data WHERE attachment_id = ?1");
  s.Bind(1, attachmentId).Bind(2, static_cast<int64_t>(kDataPiece));
  if (!s.Step()) return false;
  const auto size = static_cast<uint64_t>(s.Int(0));
  if (size == 0) return true;
  if (size <= kDataPiece) {
    piece(s.BlobView(1));
    return true;
  }
  // Outside a transaction of the caller's, the blob is read in one of its own.
  const sqlite::BlobHandle blob(Db(*file), "attachment_data", "data", attachmentId, false);
  std::vector<uint8_t> buffer(std::min<uint64_t>(size, kDataPiece));
  for (uint64_t at = 0; at < size; at += buffer.size()) {
    const std::span<uint8_t> part(buffer.data(), std::min<uint64_t>(buffer.size(), size - at));
    blob.Read(at, part);
    piece(part);
  }
  return true;
}

std::vector<PropMap> OrgDatabase::Recipients(int64_t messageId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  std::vector<PropMap> out;
  const File* file = FileOfId(messageId);
  if (!file) return out;
  Statement s(Db(*file),
              "SELECT r.id, p.prop_id, p.type, p.value FROM recipients r JOIN recipient_props p "
              "ON p.recipient_id = r.id WHERE r.message_id = ? ORDER BY r.row_id, p.prop_id");
  s.Bind(1, messageId);
  int64_t current = -1;
  while (s.Step()) {
    if (s.Int(0) != current) {
      current = s.Int(0);
      out.emplace_back();
    }
    out.back()[static_cast<ULONG>(s.Int(1))] = ColumnValue(s, static_cast<ULONG>(s.Int(2)), 3);
  }
  return out;
}

void OrgDatabase::UpdateMessageSize(File& file, int64_t messageId) {
  Statement s =
      Prepare(file,
              "UPDATE messages SET size = MIN(2147483647, "
              "(SELECT COALESCE(SUM(size), 0) FROM message_props WHERE message_id = ?1) + "
              "(SELECT COALESCE(SUM(size), 0) FROM attachments WHERE message_id = ?1) + "
              "(SELECT COALESCE(SUM(p.size), 0) FROM recipient_props p JOIN recipients r ON p.recipient_id = r.id "
              "WHERE r.message_id = ?1)), "
              "has_attach = EXISTS(SELECT 1 FROM attachments WHERE message_id = ?1) WHERE id = ?1");
  s.Bind(1, messageId).Run();
}

int64_t OrgDatabase::SaveMessage(const MessageChanges& changes) {
  int64_t id = changes.messageId;
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    int64_t folderId = changes.folderId;
    File* found = id ? FileOfId(id) : FileOfFolder(folderId);
    if (!found)
      throw StoreError(MAPI_E_OBJECT_DELETED, id ? u"The message was deleted." : u"The folder does not exist.");
    File& file = Writing(*found);
    // Ids of a mailbox's file start above its number, so that they name it.
    const int64_t firstId = file.number << kFileShift;
    if (id) {
      Statement s = Prepare(file, "SELECT folder_id FROM messages WHERE id = ?");
      s.Bind(1, id);
      if (!s.Step()) throw StoreError(MAPI_E_OBJECT_DELETED, u"The message was deleted.");
      folderId = s.Int(0);
    } else {
      Statement s = Prepare(
          file, "INSERT INTO messages(id, folder_id) VALUES((SELECT COALESCE(MAX(id), ?1) + 1 FROM messages), ?2)");
      s.Bind(1, firstId).Bind(2, folderId).Run();
      id = Db(file).LastInsertRowId();
    }
    for (ULONG propId : changes.deleted) {
      Statement d = Prepare(file, "DELETE FROM message_props WHERE folder_id = ? AND prop_id = ? AND message_id = ?");
      d.Bind(1, folderId).Bind(2, int64_t{propId}).Bind(3, id).Run();
    }
    for (const auto& [propId, value] : changes.set) {
      if (IsComputedMessageProp(propId) || value.IsMissing()) continue;
      Statement p = Prepare(file,
                            "INSERT OR REPLACE INTO message_props(folder_id, prop_id, message_id, type, value, size) "
                            "VALUES(?, ?, ?, ?, ?, ?)");
      p.Bind(1, folderId).Bind(2, int64_t{propId}).Bind(3, id).Bind(4, int64_t{value.Type()});
      BindValue(p, 5, value);
      p.Bind(6, int64_t{value.Size(PT_UNSPECIFIED)}).Run();
    }
    // A test may fail the save here, half written, to prove that nothing of it stays.
    if (HRESULT hr = FaultInjector::Instance().OnCall("OrgDatabase::SaveMessage"); FAILED(hr))
      throw StoreError(hr, u"The save was made to fail.");
    for (const AttachmentChanges& a : changes.attachments) {
      int64_t attachmentId = a.id;
      if (attachmentId) {
        Statement owner = Prepare(file, "SELECT 1 FROM attachments WHERE id = ? AND message_id = ?");
        owner.Bind(1, attachmentId).Bind(2, id);
        if (!owner.Step()) continue;  // removed by another save meanwhile
      }
      if (a.removed) {
        if (!attachmentId) continue;
        Statement dp = Prepare(file, "DELETE FROM attachment_props WHERE attachment_id = ?");
        dp.Bind(1, attachmentId).Run();
        WriteAttachmentData(file, attachmentId, nullptr);
        Statement da = Prepare(file, "DELETE FROM attachments WHERE id = ?");
        da.Bind(1, attachmentId).Run();
        continue;
      }
      if (!attachmentId) {
        Statement n = Prepare(file, "SELECT COALESCE(MAX(num) + 1, 0) FROM attachments WHERE message_id = ?");
        n.Bind(1, id).Step();
        Statement ins = Prepare(file,
                                "INSERT INTO attachments(id, message_id, num) "
                                "VALUES((SELECT COALESCE(MAX(id), ?3) + 1 FROM attachments), ?1, ?2)");
        ins.Bind(1, id).Bind(2, n.Int(0)).Bind(3, firstId).Run();
        attachmentId = Db(file).LastInsertRowId();
      }
      for (ULONG propId : a.deleted) {
        Statement d = Prepare(file, "DELETE FROM attachment_props WHERE attachment_id = ? AND prop_id = ?");
        d.Bind(1, attachmentId).Bind(2, int64_t{propId}).Run();
        if (propId == kAttachDataId) WriteAttachmentData(file, attachmentId, nullptr);
      }
      for (const auto& [propId, value] : a.set) {
        if (IsComputedAttachmentProp(propId) || value.IsMissing()) continue;
        Statement p = Prepare(
            file,
            "INSERT OR REPLACE INTO attachment_props(attachment_id, prop_id, type, value, size) VALUES(?, ?, ?, ?, ?)");
        p.Bind(1, attachmentId).Bind(2, int64_t{propId}).Bind(3, int64_t{value.Type()});
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&value.Stored());
        if (propId == kAttachDataId && bytes)
          p.BindNull(4);  // the bytes go to the data table
        else
          BindValue(p, 4, value);
        p.Bind(5, int64_t{value.Size(PT_UNSPECIFIED)}).Run();
        if (propId == kAttachDataId) WriteAttachmentData(file, attachmentId, bytes);
      }
      Statement size = Prepare(file,
                               "UPDATE attachments SET size = MIN(2147483647, (SELECT COALESCE(SUM(size), 0) "
                               "FROM attachment_props WHERE attachment_id = ?1)) WHERE id = ?1");
      size.Bind(1, attachmentId).Run();
    }
    UpdateMessageSize(file, id);
  });
  return id;
}

void OrgDatabase::WriteAttachmentData(File& file, int64_t attachmentId, const std::vector<uint8_t>* bytes) {
  if (!bytes) {
    Statement d = Prepare(file, "DELETE FROM attachment_data WHERE attachment_id = ?");
    d.Bind(1, attachmentId).Run();
    return;
  }
  // Up to one piece the bytes go in with the row. Larger data gets room first,
  // then the bytes in pieces: SQLite never holds a second copy of them whole.
  Statement s = Prepare(file, "INSERT OR REPLACE INTO attachment_data(attachment_id, data) VALUES(?, ?)");
  if (bytes->size() <= kDataPiece) {
    s.Bind(1, attachmentId).Bind(2, std::span<const uint8_t>(*bytes)).Run();
    return;
  }
  s.Bind(1, attachmentId).BindZeroBlob(2, bytes->size()).Run();
  sqlite::BlobHandle blob(Db(file), "attachment_data", "data", attachmentId, true);
  for (size_t at = 0; at < bytes->size(); at += kDataPiece)
    blob.Write(at, std::span<const uint8_t>(*bytes).subspan(at, std::min(kDataPiece, bytes->size() - at)));
}

void OrgDatabase::DeleteMessageRows(File& file, int64_t messageId) {
  const char* const statements[] = {
      "DELETE FROM message_props WHERE message_id = ?",
      "DELETE FROM attachment_props WHERE attachment_id IN (SELECT id FROM attachments WHERE message_id = ?)",
      "DELETE FROM attachment_data WHERE attachment_id IN (SELECT id FROM attachments WHERE message_id = ?)",
      "DELETE FROM attachments WHERE message_id = ?",
      "DELETE FROM recipient_props WHERE recipient_id IN (SELECT id FROM recipients WHERE message_id = ?)",
      "DELETE FROM recipients WHERE message_id = ?",
      "DELETE FROM messages WHERE id = ?",
  };
  for (const char* sql : statements) Prepare(file, sql).Bind(1, messageId).Run();
}

std::vector<int64_t> OrgDatabase::DeleteMessages(const std::vector<int64_t>& ids) {
  std::vector<int64_t> deleted;
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    for (int64_t id : ids) {
      File* found = FileOfId(id);
      if (!found) continue;
      File& file = Writing(*found);
      Statement s = Prepare(file, "SELECT 1 FROM messages WHERE id = ?");
      s.Bind(1, id);
      if (!s.Step()) continue;
      s.Reset();
      DeleteMessageRows(file, id);
      deleted.push_back(id);
    }
  });
  return deleted;
}

std::vector<TableRow> OrgDatabase::ContentsRows(int64_t folderId, const std::vector<ULONG>& wanted,
                                                const std::vector<int64_t>* keys,
                                                const std::vector<ULONG>* presenceTags) const {
  qn::RecursiveMutexScope lock(m_mutex);
  const File* file = FileOfFolder(folderId);
  if (!file) return {};
  std::vector<ULONG> tags(wanted);
  size_t presenceFrom = tags.size();
  if (presenceTags) tags.insert(tags.end(), presenceTags->begin(), presenceTags->end());
  // One read transaction, so that the rows and their values are of one moment.
  sqlite3_exec(Db(*file).Handle(), file->holdsGate ? "SAVEPOINT contents" : "BEGIN", nullptr, nullptr, nullptr);
  struct EndRead {
    sqlite3* db;
    bool nested;
    ~EndRead() { sqlite3_exec(db, nested ? "RELEASE contents" : "COMMIT", nullptr, nullptr, nullptr); }
  } endRead{Db(*file).Handle(), file->holdsGate};

  std::vector<TableRow> rows;
  std::unordered_map<int64_t, size_t> index;
  std::vector<uint8_t> uid;
  bool wantsEntryId = std::any_of(tags.begin(), tags.end(), [](ULONG t) { return PROP_ID(t) == PROP_ID(PR_ENTRYID); });
  if (wantsEntryId) uid = ProviderUidOfFolder(folderId);

  auto readMessages = [&](Statement& s) {
    while (s.Step()) {
      TableRow row;
      row.key = s.Int(0);
      row.values.resize(tags.size());
      for (size_t t = 0; t < tags.size(); ++t) {
        ULONG propId = PROP_ID(tags[t]);
        if (propId == PROP_ID(PR_MESSAGE_SIZE))
          row.values[t] = PropValue::Long(static_cast<LONG>(s.Int(1)));
        else if (propId == PROP_ID(PR_HASATTACH))
          row.values[t] = PropValue::Bool(s.Int(2) != 0);
        else if (propId == PROP_ID(PR_ENTRYID))
          row.values[t] = PropValue::Binary(MakeEntryId(uid, kEntryMessage, row.key));
        else if (propId == PROP_ID(PR_INSTANCE_KEY))
          row.values[t] = PropValue::Binary(MakeEntryId({}, kEntryMessage, row.key));
      }
      index[row.key] = rows.size();
      rows.push_back(std::move(row));
    }
  };

  std::vector<std::vector<int64_t>> chunks;
  if (keys) {
    for (size_t i = 0; i < keys->size(); i += kInListChunk)
      chunks.emplace_back(keys->begin() + static_cast<ptrdiff_t>(i),
                          keys->begin() + static_cast<ptrdiff_t>(std::min(keys->size(), i + kInListChunk)));
    for (const auto& chunk : chunks) {
      Statement s = Prepare(*file, "SELECT id, size, has_attach FROM messages WHERE folder_id = ? AND id IN (" +
                                       sqlite::Placeholders(chunk.size()) + ")");
      s.Bind(1, folderId);
      for (size_t i = 0; i < chunk.size(); ++i) s.Bind(static_cast<int>(i + 2), chunk[i]);
      readMessages(s);
    }
  } else {
    Statement s = Prepare(*file, "SELECT id, size, has_attach FROM messages WHERE folder_id = ? ORDER BY id");
    s.Bind(1, folderId);
    readMessages(s);
  }

  for (size_t t = 0; t < tags.size(); ++t) {
    ULONG propId = PROP_ID(tags[t]);
    if (IsComputedMessageProp(propId)) continue;
    bool presence = t >= presenceFrom;
    auto readValues = [&](Statement& s) {
      while (s.Step()) {
        auto it = index.find(s.Int(0));
        if (it == index.end()) continue;
        auto type = static_cast<ULONG>(s.Int(1));
        rows[it->second].values[t] = presence ? EmptyValueOf(type) : ColumnValue(s, type, 2);
      }
    };
    if (keys) {
      for (const auto& chunk : chunks) {
        Statement s = Prepare(*file, std::string("SELECT message_id, type, ") + (presence ? "NULL" : "value") +
                                         " FROM message_props WHERE folder_id = ? AND prop_id = ? AND message_id IN (" +
                                         sqlite::Placeholders(chunk.size()) + ")");
        s.Bind(1, folderId).Bind(2, int64_t{propId});
        for (size_t i = 0; i < chunk.size(); ++i) s.Bind(static_cast<int>(i + 3), chunk[i]);
        readValues(s);
      }
    } else {
      Statement s = Prepare(*file, std::string("SELECT message_id, type, ") + (presence ? "NULL" : "value") +
                                       " FROM message_props WHERE folder_id = ? AND prop_id = ?");
      s.Bind(1, folderId).Bind(2, int64_t{propId});
      readValues(s);
    }
  }

  if (keys) {
    // In the order of the keys asked for.
    std::vector<TableRow> ordered;
    ordered.reserve(rows.size());
    for (int64_t key : *keys) {
      auto it = index.find(key);
      if (it != index.end()) ordered.push_back(std::move(rows[it->second]));
    }
    return ordered;
  }
  return rows;
}

// --- Named properties ------------------------------------------------------

ULONG OrgDatabase::NamedPropId(int64_t storeId, const NamedProp& name, bool create) {
  std::vector<uint8_t> guid(reinterpret_cast<const uint8_t*>(&name.guid),
                            reinterpret_cast<const uint8_t*>(&name.guid) + sizeof(GUID));
  int64_t lid = name.kind == MNID_ID ? name.id : 0;
  std::u16string text = name.kind == MNID_STRING ? name.name : std::u16string();
  auto find = [&]() -> ULONG {
    Statement s(
        Db(), "SELECT prop_id FROM named_props WHERE store_id = ? AND guid = ? AND kind = ? AND lid = ? AND name = ?");
    s.Bind(1, storeId).Bind(2, guid).Bind(3, int64_t{name.kind}).Bind(4, lid).Bind(5, std::u16string_view(text));
    return s.Step() ? static_cast<ULONG>(s.Int(0)) : 0;
  };
  {
    qn::RecursiveMutexScope lock(m_mutex);
    if (ULONG id = find()) return id;
    if (!create) return 0;
  }
  ULONG id = 0;
  InTransaction([&]() QN_REQUIRES(m_mutex) {
    Writing(Directory());
    id = find();  // another connection may have mapped it meanwhile
    if (id) return;
    Statement next = Prepare("SELECT COALESCE(MAX(prop_id) + 1, ?) FROM named_props WHERE store_id = ?");
    next.Bind(1, int64_t{MAPI_NAMED_PROP_FIRST}).Bind(2, storeId).Step();
    if (next.Int(0) > MAPI_NAMED_PROP_LAST)
      throw StoreError(MAPI_E_NOT_ENOUGH_RESOURCES, u"The store has no named property ids left.");
    id = static_cast<ULONG>(next.Int(0));
    Statement ins =
        Prepare("INSERT INTO named_props(store_id, prop_id, guid, kind, lid, name) VALUES(?, ?, ?, ?, ?, ?)");
    ins.Bind(1, storeId).Bind(2, int64_t{id}).Bind(3, guid).Bind(4, int64_t{name.kind}).Bind(5, lid);
    ins.Bind(6, std::u16string_view(text)).Run();
  });
  return id;
}

std::optional<NamedProp> OrgDatabase::NameOfPropId(int64_t storeId, ULONG propId) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare("SELECT guid, kind, lid, name FROM named_props WHERE store_id = ? AND prop_id = ?");
  s.Bind(1, storeId).Bind(2, int64_t{propId});
  if (!s.Step()) return std::nullopt;
  NamedProp name;
  auto guid = s.Blob(0);
  std::memcpy(&name.guid, guid.data(), std::min(guid.size(), sizeof(GUID)));
  name.kind = static_cast<ULONG>(s.Int(1));
  name.id = static_cast<LONG>(s.Int(2));
  name.name = s.Text(3);
  return name;
}

// --- Maintenance -------------------------------------------------------------

OrgDatabase::CompactResult OrgDatabase::Compact() {
  qn::RecursiveMutexScope lock(m_mutex);
  if (m_transactionDepth)
    throw StoreError(MAPI_E_BUSY, u"The organisation database cannot be compacted inside a transaction.");
  auto bytesOnDisk = [](const std::filesystem::path& path) {
    uint64_t total = 0;
    for (const std::filesystem::path& part : {path, std::filesystem::path(path.string() + "-wal")}) {
      std::error_code ec;
      uintmax_t size = std::filesystem::file_size(part, ec);
      if (!ec) total += size;
    }
    return total;
  };
  CompactResult result;
  std::vector<int64_t> numbers{0};
  {
    Statement s = Prepare("SELECT id FROM mailboxes WHERE own_file != 0 ORDER BY id");
    std::error_code ec;
    while (s.Step())
      if (std::filesystem::exists(MailboxFilePath(s.Int(0)), ec)) numbers.push_back(s.Int(0));
  }
  for (int64_t number : numbers) {
    File* file = MailFile(number);
    if (!file) continue;
    // A copy of the log under way would keep the log from being emptied.
    file->gate->checkpointer.Settle();
    result.bytesBefore += bytesOnDisk(file->path);
    Db(*file).Exec("VACUUM");
    // In WAL mode the rebuilt pages sit in the log until a checkpoint copies
    // them back; TRUNCATE then empties the log so the file shrinks for real.
    Statement s = Prepare(*file, "PRAGMA wal_checkpoint(TRUNCATE)");
    if (s.Step() && s.Int(0) != 0) result.complete = false;
    s.Reset();
    result.bytesAfter += bytesOnDisk(file->path);
  }
  return result;
}

// --- Profiles ----------------------------------------------------------------

void OrgDatabase::CreateProfile(std::u16string_view owner, std::u16string_view name, int64_t mailboxId) {
  qn::RecursiveMutexScope lock(m_mutex);
  Writing(Directory());
  Statement s = Prepare("INSERT OR REPLACE INTO profiles(owner, name, mailbox_id) VALUES(?, ?, ?)");
  s.Bind(1, owner).Bind(2, name).Bind(3, mailboxId).Run();
}

bool OrgDatabase::DeleteProfile(std::u16string_view owner, std::u16string_view name) {
  qn::RecursiveMutexScope lock(m_mutex);
  Writing(Directory());
  Statement s = Prepare("DELETE FROM profiles WHERE owner = ? AND name = ?");
  s.Bind(1, owner).Bind(2, name).Run();
  return Db().Changes() > 0;
}

std::optional<int64_t> OrgDatabase::FindProfile(std::u16string_view owner, std::u16string_view name) const {
  qn::RecursiveMutexScope lock(m_mutex);
  Statement s = Prepare("SELECT mailbox_id FROM profiles WHERE owner = ? AND name = ?");
  s.Bind(1, owner).Bind(2, name);
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

}  // namespace qn::store
