#include "RegistryDatabase.h"

#include <chrono>
#include <map>
#include <system_error>

#include "MachineRoot.h"
#include "NameFold.h"
#include "RegistryError.h"
#include "SqliteStatement.h"

namespace qn::registry {
namespace {

constexpr int kBusyTimeoutMs = 30000;
constexpr const char* kDatabaseFile = "registry.db";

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

[[noreturn]] void FailOpen(DWORD code, const std::filesystem::path& path, const std::string& reason) {
  RegistryDatabase::LastErrorMessage() = "cannot open the registry database \"" + path.string() + "\": " + reason;
  throw RegistryError(code);
}

}  // namespace

std::string& RegistryDatabase::LastErrorMessage() {
  thread_local std::string message;
  return message;
}

std::shared_ptr<RegistryDatabase> RegistryDatabase::ForCurrentRoot() {
  static std::mutex mapMutex;
  static std::map<std::filesystem::path, std::shared_ptr<RegistryDatabase>> byRoot;

  std::filesystem::path root = GetMachineRoot();
  std::lock_guard lock(mapMutex);
  if (auto it = byRoot.find(root); it != byRoot.end()) return it->second;

  std::filesystem::path path = root / kDatabaseFile;

  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string reason = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close(handle);
    FailOpen(ERROR_CANTOPEN, path, reason);
  }
  auto db = std::make_shared<RegistryDatabase>(OpenToken{}, handle, path);
  try {
    db->Setup();
  } catch (const RegistryError& e) {
    std::string reason = sqlite3_errmsg(handle);
    FailOpen(e.Code() == ERROR_BADDB ? ERROR_BADDB : ERROR_CANTOPEN, path, reason);
  }
  byRoot.emplace(root, db);
  return db;
}

RegistryDatabase::RegistryDatabase(OpenToken, sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::move(path)) {}

RegistryDatabase::~RegistryDatabase() { sqlite3_close(db_); }

void RegistryDatabase::Exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) throw RegistryError(ErrorFromSqlite(rc));
}

void RegistryDatabase::Setup() {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  // WAL lets readers in other processes go on while one writes; FULL makes
  // every committed call survive a crash.
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=FULL");
  Transaction txn(*this, true);
  Exec(kSchema);
  constexpr std::u16string_view kHive = u"HKEY_LOCAL_MACHINE";
  SqliteStatement find(db_, "SELECT id FROM reg_key WHERE parent = 0 AND fold = ?1");
  find.BindBlob(1, FoldName(kHive));
  if (find.Step()) {
    localMachine_ = find.Int(0);
  } else {
    localMachine_ = CreateChild(0, kHive);
  }
  // HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
  KeyId software = FindChild(localMachine_, u"SOFTWARE").value_or(0);
  if (software == 0) software = CreateChild(localMachine_, u"SOFTWARE");
  classesRoot_ = FindChild(software, u"Classes").value_or(0);
  if (classesRoot_ == 0) classesRoot_ = CreateChild(software, u"Classes");
  txn.Commit();
}

RegistryDatabase::Transaction::Transaction(RegistryDatabase& db, bool write)
    : db_(db), lock_(db.mutex_), write_(write) {
  // A writer takes the write lock at once, so that it waits for another
  // process's writer instead of failing when it upgrades from reading.
  db_.Exec(write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  open_ = true;
}

RegistryDatabase::Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void RegistryDatabase::Transaction::Commit() {
  db_.Exec("COMMIT");
  open_ = false;
  if (write_) ++db_.ownCommits_;
}

uint64_t RegistryDatabase::ChangeStamp() {
  // SQLite's data_version moves when another connection commits; our own
  // commits are counted, since data_version does not see them.
  std::lock_guard lock(mutex_);
  SqliteStatement s(db_, "PRAGMA data_version");
  uint64_t others = s.Step() ? static_cast<uint64_t>(s.Int(0)) : 0;
  return (ownCommits_ << 32) ^ others;
}

bool RegistryDatabase::KeyExists(KeyId key) {
  SqliteStatement s(db_, "SELECT 1 FROM reg_key WHERE id = ?1");
  return s.Bind(1, key).Step();
}

std::optional<KeyId> RegistryDatabase::FindChild(KeyId parent, std::u16string_view name) {
  SqliteStatement s(db_, "SELECT id FROM reg_key WHERE parent = ?1 AND fold = ?2");
  s.Bind(1, parent).BindBlob(2, FoldName(name));
  if (!s.Step()) return std::nullopt;
  return s.Int(0);
}

KeyId RegistryDatabase::CreateChild(KeyId parent, std::u16string_view name) {
  int64_t now = NowFileTime();
  SqliteStatement s(db_, "INSERT INTO reg_key(parent, name, fold, written) VALUES(?1, ?2, ?3, ?4)");
  s.Bind(1, parent).BindName(2, name).BindBlob(3, FoldName(name)).Bind(4, now).Run();
  KeyId id = sqlite3_last_insert_rowid(db_);
  if (parent != 0) Touch(parent);
  return id;
}

std::optional<KeyId> RegistryDatabase::ParentOf(KeyId key) {
  SqliteStatement s(db_, "SELECT parent FROM reg_key WHERE id = ?1");
  if (!s.Bind(1, key).Step() || s.Int(0) == 0) return std::nullopt;
  return s.Int(0);
}

bool RegistryDatabase::HasChildren(KeyId key) {
  SqliteStatement s(db_, "SELECT 1 FROM reg_key WHERE parent = ?1 LIMIT 1");
  return s.Bind(1, key).Step();
}

std::vector<KeyId> RegistryDatabase::Children(KeyId key) {
  SqliteStatement s(db_, "SELECT id FROM reg_key WHERE parent = ?1 ORDER BY fold");
  s.Bind(1, key);
  std::vector<KeyId> out;
  while (s.Step()) out.push_back(s.Int(0));
  return out;
}

std::u16string RegistryDatabase::KeyName(KeyId key) {
  SqliteStatement s(db_, "SELECT name FROM reg_key WHERE id = ?1");
  if (!s.Bind(1, key).Step()) throw RegistryError(ERROR_KEY_DELETED);
  return s.Name(0);
}

void RegistryDatabase::DeleteSubtree(KeyId key) {
  constexpr const char* kDown =
      "WITH RECURSIVE down(id) AS (SELECT ?1 UNION ALL "
      "SELECT k.id FROM reg_key k JOIN down ON k.parent = down.id) ";
  auto parent = ParentOf(key);
  SqliteStatement values(db_,
                         (std::string(kDown) + "DELETE FROM reg_value WHERE key IN (SELECT id FROM down)").c_str());
  values.Bind(1, key).Run();
  SqliteStatement denials(db_,
                          (std::string(kDown) + "DELETE FROM reg_deny WHERE key IN (SELECT id FROM down)").c_str());
  denials.Bind(1, key).Run();
  SqliteStatement keys(db_, (std::string(kDown) + "DELETE FROM reg_key WHERE id IN (SELECT id FROM down)").c_str());
  keys.Bind(1, key).Run();
  if (parent) Touch(*parent);
}

void RegistryDatabase::DeleteContents(KeyId key) {
  for (KeyId child : Children(key)) DeleteSubtree(child);
  SqliteStatement s(db_, "DELETE FROM reg_value WHERE key = ?1");
  s.Bind(1, key).Run();
  Touch(key);
}

bool RegistryDatabase::IsWithin(KeyId inner, KeyId outer) {
  for (std::optional<KeyId> k = inner; k; k = ParentOf(*k))
    if (*k == outer) return true;
  return false;
}

std::optional<StoredValue> RegistryDatabase::GetValue(KeyId key, std::u16string_view name) {
  SqliteStatement s(db_, "SELECT name, type, data FROM reg_value WHERE key = ?1 AND fold = ?2");
  s.Bind(1, key).BindBlob(2, FoldName(name));
  if (!s.Step()) return std::nullopt;
  return StoredValue{s.Name(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)};
}

void RegistryDatabase::SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, size_t size) {
  // A value written again under another case keeps the name it was created with.
  SqliteStatement s(db_,
                    "INSERT INTO reg_value(key, name, fold, type, data) VALUES(?1, ?2, ?3, ?4, ?5) "
                    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data");
  s.Bind(1, key).BindName(2, name).BindBlob(3, FoldName(name)).Bind(4, type).BindBlob(5, data, size).Run();
  Touch(key);
}

bool RegistryDatabase::DeleteValue(KeyId key, std::u16string_view name) {
  SqliteStatement s(db_, "DELETE FROM reg_value WHERE key = ?1 AND fold = ?2");
  s.Bind(1, key).BindBlob(2, FoldName(name)).Run();
  if (sqlite3_changes(db_) == 0) return false;
  Touch(key);
  return true;
}

std::vector<StoredValue> RegistryDatabase::Values(KeyId key) {
  SqliteStatement s(db_, "SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY fold");
  s.Bind(1, key);
  std::vector<StoredValue> out;
  while (s.Step()) out.push_back(StoredValue{s.Name(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)});
  return out;
}

std::optional<std::u16string> RegistryDatabase::ChildNameAt(KeyId key, DWORD index, FILETIME* lastWrite) {
  SqliteStatement s(db_, "SELECT name, written FROM reg_key WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  s.Bind(1, key).Bind(2, index);
  if (!s.Step()) return std::nullopt;
  if (lastWrite) *lastWrite = ToFileTime(s.Int(1));
  return s.Name(0);
}

std::optional<StoredValue> RegistryDatabase::ValueAt(KeyId key, DWORD index) {
  SqliteStatement s(db_, "SELECT name, type, data FROM reg_value WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
  s.Bind(1, key).Bind(2, index);
  if (!s.Step()) return std::nullopt;
  return StoredValue{s.Name(0), static_cast<DWORD>(s.Int(1)), s.Blob(2)};
}

KeyInfo RegistryDatabase::Info(KeyId key) {
  KeyInfo info;
  SqliteStatement keys(db_, "SELECT count(*), coalesce(max(length(name)), 0) FROM reg_key WHERE parent = ?1");
  keys.Bind(1, key).Step();
  info.subKeys = static_cast<DWORD>(keys.Int(0));
  info.maxSubKeyLen = static_cast<DWORD>(keys.Int(1) / 2);
  SqliteStatement values(db_,
                         "SELECT count(*), coalesce(max(length(name)), 0), coalesce(max(length(data)), 0) "
                         "FROM reg_value WHERE key = ?1");
  values.Bind(1, key).Step();
  info.values = static_cast<DWORD>(values.Int(0));
  info.maxValueNameLen = static_cast<DWORD>(values.Int(1) / 2);
  info.maxValueLen = static_cast<DWORD>(values.Int(2));
  SqliteStatement written(db_, "SELECT written FROM reg_key WHERE id = ?1");
  if (written.Bind(1, key).Step()) info.lastWrite = ToFileTime(written.Int(0));
  return info;
}

DWORD RegistryDatabase::DeniedFor(KeyId key, std::u16string_view sid, bool subtree) {
  SqliteStatement up(db_,
                     "WITH RECURSIVE up(id) AS (SELECT ?1 UNION ALL "
                     "SELECT k.parent FROM reg_key k JOIN up ON k.id = up.id WHERE k.parent <> 0) "
                     "SELECT denied FROM reg_deny WHERE sid = ?2 AND key IN (SELECT id FROM up)");
  up.Bind(1, key).BindText(2, sid);
  DWORD denied = 0;
  while (up.Step()) denied |= static_cast<DWORD>(up.Int(0));
  if (subtree) {
    SqliteStatement down(db_,
                         "WITH RECURSIVE down(id) AS (SELECT ?1 UNION ALL "
                         "SELECT k.id FROM reg_key k JOIN down ON k.parent = down.id) "
                         "SELECT denied FROM reg_deny WHERE sid = ?2 AND key IN (SELECT id FROM down)");
    down.Bind(1, key).BindText(2, sid);
    while (down.Step()) denied |= static_cast<DWORD>(down.Int(0));
  }
  return denied;
}

void RegistryDatabase::SetDenied(KeyId key, std::u16string_view sid, DWORD denied) {
  if (denied == 0) {
    SqliteStatement s(db_, "DELETE FROM reg_deny WHERE key = ?1 AND sid = ?2");
    s.Bind(1, key).BindText(2, sid).Run();
    return;
  }
  SqliteStatement s(db_,
                    "INSERT INTO reg_deny(key, sid, denied) VALUES(?1, ?2, ?3) "
                    "ON CONFLICT(key, sid) DO UPDATE SET denied = excluded.denied");
  s.Bind(1, key).BindText(2, sid).Bind(3, denied).Run();
}

void RegistryDatabase::Touch(KeyId key) {
  SqliteStatement s(db_, "UPDATE reg_key SET written = ?2 WHERE id = ?1");
  s.Bind(1, key).Bind(2, NowFileTime()).Run();
}

}  // namespace qn::registry
