// The registry database of one machine root: one SQLite connection per
// process per root, shared by the threads of the process (one call at a time)
// and by other processes through WAL and a busy time-out.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QnMutex.h"
#include "Win32Types.h"
#include "sqlite/Database.h"
#include "sqlite/Statement.h"
#include "sqlite/StatementCache.h"
#include "sqlite/Transaction.h"

namespace qn::registry {

using KeyId = int64_t;

struct StoredValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

struct KeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyLen = 0;  // characters
  DWORD values = 0;
  DWORD maxValueNameLen = 0;  // characters
  DWORD maxValueLen = 0;      // bytes
  FILETIME lastWrite{};
};

class RegistryDatabase {
 public:
  // The database of the current machine root, opened on first use. Throws
  // RegistryError (ERROR_CANTOPEN / ERROR_BADDB, with LastErrorMessage set).
  static std::shared_ptr<RegistryDatabase> ForCurrentRoot();

  // The readable text of the last open failure on this thread.
  static std::string& LastErrorMessage();

  ~RegistryDatabase();
  RegistryDatabase(const RegistryDatabase&) = delete;
  RegistryDatabase& operator=(const RegistryDatabase&) = delete;

  // One transaction; the calls below run only inside one. It holds the
  // process-wide lock of this database, so nothing else in this process
  // interleaves, and rolls back unless committed.
  class Transaction {
   public:
    Transaction(RegistryDatabase& db, bool write);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit();

   private:
    std::unique_lock<std::mutex> m_lock;
    sqlite::Transaction m_txn;
  };

  KeyId LocalMachine() const { return m_localMachine; }
  KeyId ClassesRoot() const { return m_classesRoot; }

  bool KeyExists(KeyId key);
  std::optional<KeyId> FindChild(KeyId parent, std::u16string_view name);
  KeyId CreateChild(KeyId parent, std::u16string_view name);
  // A new child, its parent left untouched: for filling a key made in the
  // same transaction, which is touched once at the end.
  KeyId InsertChild(KeyId parent, std::u16string_view name);
  std::optional<KeyId> ParentOf(KeyId key);
  bool HasChildren(KeyId key);
  std::vector<KeyId> Children(KeyId key);  // in enumeration order
  std::u16string KeyName(KeyId key);

  // Deletes the key and everything under it.
  void DeleteSubtree(KeyId key);
  // Deletes everything under the key and its values; the key stays.
  void DeleteContents(KeyId key);
  // True when `inner` is `outer` or lies under it.
  bool IsWithin(KeyId inner, KeyId outer);

  std::optional<StoredValue> GetValue(KeyId key, std::u16string_view name);
  void SetValue(KeyId key, std::u16string_view name, DWORD type, const BYTE* data, size_t size);
  // A value the key does not hold yet (its folded name given), the key left
  // untouched; a value already there fails the transaction.
  void InsertValue(KeyId key, std::u16string_view name, std::string_view fold, DWORD type, const BYTE* data,
                   size_t size);
  bool DeleteValue(KeyId key, std::u16string_view name);
  std::vector<StoredValue> Values(KeyId key);  // in enumeration order

  std::optional<std::u16string> ChildNameAt(KeyId key, DWORD index, FILETIME* lastWrite);
  std::optional<StoredValue> ValueAt(KeyId key, DWORD index);
  KeyInfo Info(KeyId key);

  // The denial flags (kRegDenyRead/kRegDenyWrite) for `sid` on the key, from
  // the key and its ancestors; with `subtree`, from its descendants too.
  DWORD DeniedFor(KeyId key, std::u16string_view sid, bool subtree);
  void SetDenied(KeyId key, std::u16string_view sid, DWORD denied);

  // Records a change to the key now.
  void Touch(KeyId key);

  // A number that changes whenever a write is committed to this database, by
  // this process or another one. Waits for no transaction of this process.
  uint64_t ChangeStamp();

 private:
  struct OpenToken {
    explicit OpenToken() = default;
  };

 public:
  RegistryDatabase(OpenToken, sqlite::Database db);

 private:
  void Setup();
  // HKLM\\SOFTWARE\\Microsoft\\Ole's defaults, in a machine root being made.
  void SeedComDefaults(KeyId software);
  void DeleteBelow(KeyId key);
  // A prepared statement of this connection, kept for the next call: a
  // configuration save runs thousands of the same few statements.
  sqlite::Statement Lend(std::string_view sql) { return m_statements.Lend(sql); }

  sqlite::Database m_db;
  // Guarded by m_mutex, as every call: held by the Transaction the caller
  // opens, which the lock check cannot follow through the caller's pointer
  // to this database, so neither carries an annotation.
  sqlite::StatementCache m_statements{m_db};
  std::mutex m_mutex;
  // The stamp is read on connections of their own: every object creation
  // asks it, and on m_db it waited for whatever transaction another thread
  // held. They see this process's commits as another connection's. Each
  // caller takes an idle one, so that threads creating objects at once do not
  // queue for a single connection.
  struct StampReader;
  qn::Mutex m_stampMutex;
  std::vector<std::unique_ptr<StampReader>> m_idleStampReaders QN_GUARDED_BY(m_stampMutex);
  // Opened so far.
  size_t m_stampReaders QN_GUARDED_BY(m_stampMutex) = 0;
  // Changes seen by any stamp reader: SQLite's data_version compares only
  // readings of one connection, so the stamp counts what they saw.
  std::atomic<uint64_t> m_changesSeen{0};
  KeyId m_localMachine = 0;
  KeyId m_classesRoot = 0;
};

// The Windows code for an SQLite result (ERROR_BADDB for a damaged file,
// ERROR_REGISTRY_IO_FAILED otherwise).
DWORD ErrorFromSqlite(int rc);

// Throws the registry's error for an SQLite failure; a file that cannot be
// opened or set up fails with ERROR_CANTOPEN or ERROR_BADDB and leaves its
// text in LastErrorMessage.
[[noreturn]] void RaiseRegistryFailure(const sqlite::Failure& failure);

}  // namespace qn::registry
