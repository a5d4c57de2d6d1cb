#include "RegistryDatabase.h"

#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "Immortal.h"
#include "MachineRoot.h"
#include "NameFold.h"
#include "LastError.h"
#include "Registry.h"
#include "RegistryError.h"
#include "Sddl.h"
#include "sqlite/Database.h"
#include "sqlite/Statement.h"

namespace qn::registry {
namespace {

constexpr const char* kDatabaseFile = "registry.db";

using sqlite::Statement;

// Other processes read and write the registry while one writes: WAL lets
// readers go on, a writer waits up to 30 s for another, and FULL makes every
// committed call survive a power failure, as a registry write must.
sqlite::Options RegistryPolicy() {
  return {.raise = RaiseRegistryFailure,
          .create = true,
          .journal = sqlite::Journal::Wal,
          .synchronous = sqlite::Synchronous::Full,
          .busyTimeout = std::chrono::seconds(30),
          .threading = sqlite::Threading::Serialized};
}

// Names and folds are stored as blobs: UTF-16 names as their bytes.
std::span<const uint8_t> Bytes(std::string_view bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}
std::span<const uint8_t> NameBytes(std::u16string_view name) {
  return {reinterpret_cast<const uint8_t*>(name.data()), name.size() * sizeof(char16_t)};
}
std::u16string Name(const Statement& s, int column) {
  auto bytes = s.BlobView(column);
  std::u16string out(bytes.size() / sizeof(char16_t), u'\0');
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(char16_t));
  return out;
}

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS reg_key(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  written INTEGER NOT NULL,
  UNIQUE(parent, fold));
CREATE TABLE IF NOT EXISTS reg_value(
  key INTEGER NOT NULL,
  name BLOB NOT NULL,
  fold BLOB NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  PRIMARY KEY(key, fold)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS reg_deny(
  key INTEGER NOT NULL,
  sid TEXT NOT NULL,
  denied INTEGER NOT NULL,
  PRIMARY KEY(key, sid)) WITHOUT ROWID;
)sql";

int64_t NowFileTime() {
  using namespace std::chrono;
  constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
  return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100 + kUnixEpochAsFileTime;
}

FILETIME ToFileTime(int64_t t) {
  return FILETIME{static_cast<DWORD>(static_cast<uint64_t>(t) & 0xFFFFFFFFu),
                  static_cast<DWORD>(static_cast<uint64_t>(t) >> 32)};
}

// A file that cannot be opened or set up is reported with its name.
[[noreturn]] void FailOpen(DWORD code, const std::filesystem::path& path, const std::string& reason) {
  RegistryDatabase::LastErrorMessage() = "cannot open the registry database \"" + path.string() + "\": " + reason;
  throw RegistryError(code == ERROR_BADDB ? ERROR_BADDB : ERROR_CANTOPEN);
}

}  // namespace

DWORD ErrorFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_NOMEM:
      return ERROR_OUTOFMEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    default:
      return ERROR_REGISTRY_IO_FAILED;
  }
}

void RaiseRegistryFailure(const sqlite::Failure& failure) {
  DWORD code = ErrorFromSqlite(failure.code);
  if (failure.stage == sqlite::Failure::Stage::Open || failure.stage == sqlite::Failure::Stage::Setup)
    FailOpen(code, failure.file, failure.message);
  throw RegistryError(code);
}

std::string& RegistryDatabase::LastErrorMessage() {
  thread_local std::string message;
  return message;
}

std::shared_ptr<RegistryDatabase> RegistryDatabase::ForCurrentRoot() {
  // Never destroyed: threads the process does not join may still read the
  // registry while it exits, after its static objects are gone.
  static Immortal<std::mutex> mapMutexStorage;
  static Immortal<std::map<std::filesystem::path, std::shared_ptr<RegistryDatabase>>> byRootStorage;
  std::mutex& mapMutex = mapMutexStorage.get();
  auto& byRoot = byRootStorage.get();

  // Asked at every activation: the root is made only when its database is opened.
  std::filesystem::path root = MachineRootPath();
  std::lock_guard lock(mapMutex);
  if (auto it = byRoot.find(root); it != byRoot.end()) return it->second;

  std::filesystem::path path = GetMachineRoot() / kDatabaseFile;

  auto db = std::make_shared<RegistryDatabase>(OpenToken{}, sqlite::Database::Open(path, RegistryPolicy()));
  try {
    db->Setup();
  } catch (const RegistryError& e) {
    FailOpen(e.Code(), path, sqlite3_errmsg(db->m_db.Handle()));
  }
  byRoot.emplace(root, db);
  return db;
}

struct RegistryDatabase::StampReader {
  explicit StampReader(sqlite::Database db) : connection(std::move(db)) {}
  sqlite::Database connection;
  sqlite::StatementCache statements{connection};
  std::optional<int64_t> lastVersion;  // its last data_version; none before its first reading
};

RegistryDatabase::RegistryDatabase(OpenToken, sqlite::Database db) : m_db(std::move(db)) {}

RegistryDatabase::~RegistryDatabase() = default;

void RegistryDatabase::Setup() {
  Transaction txn(*this, true);
  m_db.Exec(kSchema);
  constexpr std::u16string_view kHive = u"HKEY_LOCAL_MACHINE";
  Statement find = Lend("SELECT id FROM reg_key WHERE parent = 0 AND fold = ?1");
  find.Bind(1, Bytes(FoldName(kHive)));
  if (find.Step()) {
    m_localMachine = find.Int(0);
  } else {
    m_localMachine = CreateChild(0, kHive);
  }
  // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
  KeyId software = FindChild(m_localMachine, u"SOFTWARE").value_or(0);
  if (software == 0) {
    software = CreateChild(m_localMachine, u"SOFTWARE");
    SeedComDefaults(software);
  }
  m_classesRoot = FindChild(software, u"Classes").value_or(0);
  if (m_classesRoot == 0) m_classesRoot = CreateChild(software, u"Classes");
  txn.Commit();
}

void RegistryDatabase::SeedComDefaults(KeyId software) {
  // COM's machine-wide permissions as Windows ships them, for servers whose
  // AppID says nothing else: SYSTEM and administrators may launch and call
  // them, people at the machine may launch them, and a server's own account
  // (SELF) may call it. Anyone else is refused.
  const KeyId ole = CreateChild(CreateChild(software, u"Microsoft"), u"Ole");
  const std::pair<const char16_t*, const char16_t*> defaults[] = {
      {u"DefaultLaunchPermission", u"O:BAG:BAD:(A;;CCDCLCSWRP;;;SY)(A;;CCDCLCSWRP;;;BA)(A;;CCDCLCSWRP;;;IU)"},
      {u"DefaultAccessPermission", u"O:BAG:BAD:(A;;CCDCLC;;;PS)(A;;CCDC;;;SY)(A;;CCDCLC;;;BA)"},
  };
  for (const auto& [name, text] : defaults) {
    PSECURITY_DESCRIPTOR permission = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &permission, &size))
      throw RegistryError(GetLastError());
    const std::unique_ptr<void, HLOCAL (*)(HLOCAL)> owned(permission, LocalFree);
    SetValue(ole, name, REG_BINARY, static_cast<const BYTE*>(permission), size);
  }
}

RegistryDatabase::Transaction::Transaction(RegistryDatabase& db, bool write)
    : m_lock(db.m_mutex),
      // A writer takes the write lock at once, so that it waits for another
      // process's writer instead of failing when it upgrades from reading.
      m_txn(db.m_db, write ? sqlite::Transaction::Kind::Immediate : sqlite::Transaction::Kind::Deferred) {}

void RegistryDatabase::Transaction::Commit() { m_txn.Commit(); }

uint64_t RegistryDatabase::ChangeStamp() {
  // Lends an idle reader, or opens one; it goes back however the call ends.
  struct Lent {
    RegistryDatabase& db;
    std::unique_ptr<StampReader> reader;
    ~Lent() {
      if (!reader) return;
      qn::MutexScope lock(db.m_stampMutex);
      db.m_idleStampReaders.push_back(std::move(reader));  // room was made when it was opened
    }
  } lent{*this, nullptr};
  bool firstReader = false;
  {
    qn::MutexScope lock(m_stampMutex);
    if (!m_idleStampReaders.empty()) {
      lent.reader = std::move(m_idleStampReaders.back());
      m_idleStampReaders.pop_back();
    } else {
      firstReader = m_stampReaders == 0;
      m_idleStampReaders.reserve(++m_stampReaders);
    }
  }
  if (!lent.reader) lent.reader = std::make_unique<StampReader>(sqlite::Database::Open(m_db.Path(), RegistryPolicy()));
  StampReader& reader = *lent.reader;
  // SQLite's data_version moves when a connection other than the one asking
  // commits, which m_db is to this one.
  Statement s = reader.statements.Lend("PRAGMA data_version");
  if (!s.Step()) throw RegistryError(ERROR_REGISTRY_IO_FAILED);
  const int64_t version = s.Int(0);
  // A reader's first reading has nothing to compare with: a write may have
  // come since a stamp another reader gave, so it counts as a change, except
  // for the very first reader, before which no stamp was given.
  const bool changed = reader.lastVersion ? *reader.lastVersion != version : !firstReader;
  reader.lastVersion = version;
  // Never 0, which means no registry.
  return (changed ? m_changesSeen.fetch_add(1) + 1 : m_changesSeen.load()) + 1;
}

bool RegistryDatabase::KeyExists(KeyId key) {
  Statement s = Lend("SELECT 1 FROM reg_key WHERE id = ?1");
  return s.Bind(1, key).Step();
}

std::optional<KeyId> RegistryDatabase::FindChild(KeyId parent, std::u16string_view name) {
  Statement s = Lend("SELECT id FROM reg_key WHERE parent = ?1 AND fold = ?2");
  s.Bind(1, parent).Bind(2, Bytes(FoldName(name)));
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

KeyId RegistryDatabase::CreateChild(KeyId parent, std::u16string_view name) {
  KeyId id = InsertChild(parent, name);
  if (parent != 0) Touch(parent);
  return id;
}

KeyId RegistryDatabase::InsertChild(KeyId parent, std::u16string_view name) {
  Statement s = Lend("INSERT INTO reg_key(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
  s.Bind(1, parent).Bind(2, NameBytes(name)).Bind(3, Bytes(FoldName(name))).Bind(4, NowFileTime()).Run();
  return m_db.LastInsertRowId();
}

std::optional<KeyId> RegistryDatabase::ParentOf(KeyId key) {
  Statement s = Lend("SELECT parent FROM reg_key WHERE id = ?1");
  if (!s.Bind(1, key).Step() || s.Int(0) == 0) return std::nullopt;
  return s.Int(0);
}

bool RegistryDatabase::HasChildren(KeyId key) {
  Statement s = Lend("SELECT 1 FROM reg_key WHERE parent = ?1 LIMIT 1");
  return s.Bind(1, key).Step();
}

std::vector<KeyId> RegistryDatabase::Children(KeyId key) {
  Statement s = Lend("SELECT id FROM reg_key WHERE parent = ?1 ORDER BY fold");
  s.Bind(1, key);
  std::vector<KeyId> out;
  while (s.Step()) out.push_back(s.Int(0));
  return out;
}

std::u16string RegistryDatabase::KeyName(KeyId key) {
  Statement s = Lend("SELECT name FROM reg_key WHERE id = ?1");
  if (!s.Bind(1, key).Step()) throw RegistryError(ERROR_KEY_DELETED);
  return Name(s, 0);
}

namespace {
// The keys under ?1, ?1 itself excluded.
constexpr std::string_view kBelow =
    "WITH RECURSIVE down(id) AS (SELECT id FROM reg_key WHERE parent = ?1 UNION ALL "
    "SELECT k.id FROM reg_key k JOIN down ON k.parent = down.id) ";
}  // namespace

void RegistryDatabase::DeleteSubtree(KeyId key) {
  auto parent = ParentOf(key);
  DeleteBelow(key);
  Lend("DELETE FROM reg_value WHERE key = ?1").Bind(1, key).Run();
  Lend("DELETE FROM reg_deny WHERE key = ?1").Bind(1, key).Run();
  Lend("DELETE FROM reg_key WHERE id = ?1").Bind(1, key).Run();
  if (parent) Touch(*parent);
}

void RegistryDatabase::DeleteContents(KeyId key) {
  DeleteBelow(key);
  Lend("DELETE FROM reg_value WHERE key = ?1").Bind(1, key).Run();
  Touch(key);
}

// Everything under the key in three statements, however many keys there are.
void RegistryDatabase::DeleteBelow(KeyId key) {
  const std::string below(kBelow);
  Lend(below + "DELETE FROM reg_value WHERE key IN (SELECT id FROM down)").Bind(1, key).Run();
  Lend(below + "DELETE FROM reg_deny WHERE key IN (SELECT id FROM down)").Bind(1, key).Run();
  Lend(below + "DELETE FROM reg_key WHERE id IN (SELECT id FROM down)").Bind(1, key).Run();
}

bool RegistryDatabase::IsWithin(KeyId inner, KeyId outer) {
  for (std::optional<KeyId> k = inner; k; k = ParentOf(*k))
    if (*k == outer) return true;
  return false;
}

std::optional<StoredValue> RegistryDatabase::GetValue(KeyId key, std::u16string_view name) {
  Statement s = Lend("SELECT name, type, data FROM reg_value WHERE key = ?1 AND fold = ?2");
  s.Bind(1, key).Bind(2, Bytes(FoldName(name)));
  if (!s.Step()) return std::nullopt;
  return StoredValue{Name(s, 0), static_cast<DWORD>(s.Int(1)), s.Blob(2)};
}

void RegistryDatabase::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, size_t size) {
  // A value written again under another case keeps the name it was created with.
  Statement s = Lend(
      "INSERT INTO reg_value(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  s.Bind(1, key)
      .Bind(2, NameBytes(name))
      .Bind(3, Bytes(FoldName(name)))
      .Bind(4, int64_t{type})
      .Bind(5, std::span<const uint8_t>(data, size))
      .Run();
  Touch(key);
}

void RegistryDatabase::InsertValue(KeyId key, std::u16string_view name, std::string_view fold, DWORD type,
                                   const BYTE* data, size_t size) {
  Statement s = Lend("INSERT INTO reg_value(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5)");
  s.Bind(1, key)
      .Bind(2, NameBytes(name))
      .Bind(3, Bytes(fold))
      .Bind(4, int64_t{type})
      .Bind(5, std::span<const uint8_t>(data, size))
      .Run();
}

bool RegistryDatabase::DeleteValue(KeyId key, std::u16string_view name) {
  Statement s = Lend("DELETE FROM reg_value WHERE key = ?1 AND fold = ?2");
  s.Bind(1, key).Bind(2, Bytes(FoldName(name))).Run();
  if (m_db.Changes() == 0) return false;
  Touch(key);
  return true;
}

std::vector<StoredValue> RegistryDatabase::Values(KeyId key) {
  Statement s = Lend("SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY fold");
  s.Bind(1, key);
  std::vector<StoredValue> out;
  while (s.Step()) out.push_back(StoredValue{Name(s, 0), static_cast<DWORD>(s.Int(1)), s.Blob(2)});
  return out;
}

std::optional<std::u16string> RegistryDatabase::ChildNameAt(KeyId key, DWORD index, FILETIME* lastWrite) {
  Statement s = Lend("SELECT name, written FROM reg_key WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  s.Bind(1, key).Bind(2, int64_t{index});
  if (!s.Step()) return std::nullopt;
  if (lastWrite) *lastWrite = ToFileTime(s.Int(1));
  return Name(s, 0);
}

std::optional<StoredValue> RegistryDatabase::ValueAt(KeyId key, DWORD index) {
  Statement s = Lend("SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  s.Bind(1, key).Bind(2, int64_t{index});
  if (!s.Step()) return std::nullopt;
  return StoredValue{Name(s, 0), static_cast<DWORD>(s.Int(1)), s.Blob(2)};
}

KeyInfo RegistryDatabase::Info(KeyId key) {
  KeyInfo info;
  Statement keys = Lend("SELECT count(*), coalesce(max(length(name)), 0) FROM reg_key WHERE parent = ?1");
  keys.Bind(1, key).Step();
  info.subKeys = static_cast<DWORD>(keys.Int(0));
  info.maxSubKeyLen = static_cast<DWORD>(keys.Int(1) / 2);
  Statement values = Lend(
      "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) "
      "FROM reg_value WHERE key = ?1");
  values.Bind(1, key).Step();
  info.values = static_cast<DWORD>(values.Int(0));
  info.maxValueNameLen = static_cast<DWORD>(values.Int(1) / 2);
  info.maxValueLen = static_cast<DWORD>(values.Int(2));
  Statement written = Lend("SELECT written FROM reg_key WHERE id = ?1");
  if (written.Bind(1, key).Step()) info.lastWrite = ToFileTime(written.Int(0));
  return info;
}

DWORD RegistryDatabase::DeniedFor(KeyId key, std::u16string_view sid, bool subtree) {
  // Most identities are denied nothing anywhere, and every key opened asks:
  // the walks below build temporary tables, which cost far more than the
  // look-up that spares them.
  Statement any = Lend("SELECT 1 FROM reg_deny WHERE sid = ?1 LIMIT 1");
  any.Bind(1, sid);
  if (!any.Step()) return 0;
  Statement up = Lend(
      "WITH RECURSIVE up(id) AS (SELECT ?1 UNION ALL "
      "SELECT k.parent FROM reg_key k JOIN up ON k.id = up.id WHERE k.parent <> 0) "
      "SELECT denied FROM reg_deny WHERE sid = ?2 AND key IN (SELECT id FROM up)");
  up.Bind(1, key).Bind(2, sid);
  DWORD denied = 0;
  while (up.Step()) denied |= static_cast<DWORD>(up.Int(0));
  if (subtree) {
    Statement down = Lend(
        "WITH RECURSIVE down(id) AS (SELECT ?1 UNION ALL "
        "SELECT k.id FROM reg_key k JOIN down ON k.parent = down.id) "
        "SELECT denied FROM reg_deny WHERE sid = ?2 AND key IN (SELECT id FROM down)");
    down.Bind(1, key).Bind(2, sid);
    while (down.Step()) denied |= static_cast<DWORD>(down.Int(0));
  }
  return denied;
}

void RegistryDatabase::SetDenied(KeyId key, std::u16string_view sid, DWORD denied) {
  if (denied == 0) {
    Statement s = Lend("DELETE FROM reg_deny WHERE key = ?1 AND sid = ?2");
    s.Bind(1, key).Bind(2, sid).Run();
    return;
  }
  Statement s = Lend(
      "INSERT INTO reg_deny(key, sid, denied) VALUES(?1, ?2, ?3) "
      "ON CONFLICT(key, sid) DO UPDATE SET denied = excluded.denied");
  s.Bind(1, key).Bind(2, sid).Bind(3, int64_t{denied}).Run();
}

void RegistryDatabase::Touch(KeyId key) {
  Statement s = Lend("UPDATE reg_key SET written = ?2 WHERE id = ?1");
  s.Bind(1, key).Bind(2, NowFileTime()).Run();
}

}  // namespace qn::registry
