/*
 * Keeps the run state, deletion mark, crash count, secret and handle counts of services in an
 * SQLite file that the processes of one machine root share. ForCurrentRoot opens it once per
 * process and folder, and the methods run their SQL inside a Transaction, which also holds the
 * table's mutex. A run passes through SetStarting, SetProcess and Report, and ends by a stopped
 * Report or by SetStoppedBy. MarkDeleted, CountHandle and RemoveIfDone together hold a deletion
 * back until the service is stopped and no living process has a handle.
 */
#include "ServiceStateTable.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "Immortal.h"
#include "MachineRoot.h"
#include "OwnFolder.h"
#include "ProcessInfo.h"
#include "Error.h"
#include "WideString.h"
#include "WinSvc.h"
#include "sqlite/Statement.h"
#include "sqlite/Transaction.h"

namespace qn::svc {
namespace {

// How long SQLite waits for another process's lock; a busy failure after that is not Denied, so it
// surfaces as ERROR_BADDB.
constexpr std::chrono::milliseconds kBusyTimeout{30000};

// A table this process's Unix user may not write (or open) is whole: another
// user's, which it may read only.
bool Denied(const sqlite::Failure& failure) {
  switch (failure.Primary()) {
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return true;
    // SQLite gives this code for many causes, so the file system decides: a folder that cannot be
    // searched or a file that exists but cannot be read is a denial, a missing file in a reachable
    // folder is not.
    case SQLITE_CANTOPEN:
      return access(failure.file.parent_path().c_str(), X_OK) != 0 ||
             (access(failure.file.c_str(), F_OK) == 0 && access(failure.file.c_str(), R_OK) != 0);
    default:
      return false;
  }
}

[[noreturn]] void RaiseFailure(const sqlite::Failure& failure) {
  if (Denied(failure))
    throw Error(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "the service state table " + failure.file.string() +
                                                             " cannot be changed by this user: " + failure.message);
  throw Error(HRESULT_FROM_WIN32(ERROR_BADDB),
              "the service state table " + failure.file.string() + " cannot be used: " + failure.message);
}

// State 1 is SERVICE_STOPPED, so a fresh row describes a service that never ran. AUTOINCREMENT
// never hands out a removed row's id again, which keeps a re-created service away from the old
// one's svc-<id> files. A handle row counts the handles of one process, told apart by pid and
// start time.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS service(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  fold TEXT NOT NULL UNIQUE,
  state INTEGER NOT NULL DEFAULT 1,
  controls INTEGER NOT NULL DEFAULT 0,
  exit_code INTEGER NOT NULL DEFAULT 0,
  specific_exit_code INTEGER NOT NULL DEFAULT 0,
  check_point INTEGER NOT NULL DEFAULT 0,
  wait_hint INTEGER NOT NULL DEFAULT 0,
  pid INTEGER NOT NULL DEFAULT 0,
  pid_start INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  crashes INTEGER NOT NULL DEFAULT 0,
  secret BLOB);
CREATE TABLE IF NOT EXISTS handle(
  service INTEGER NOT NULL,
  pid INTEGER NOT NULL,
  pid_start INTEGER NOT NULL,
  count INTEGER NOT NULL,
  PRIMARY KEY(service, pid, pid_start)) WITHOUT ROWID;
)sql";

// Read takes these columns by position, so a change of order here must be made there too. The
// secret is left out and comes only through Secret.
constexpr const char* kColumns =
    "SELECT id, state, controls, exit_code, specific_exit_code, check_point, wait_hint, pid, pid_start, deleted, "
    "crashes FROM service WHERE fold = ?1";

using sqlite::Statement;

}  // namespace

// One transaction, rolled back unless committed. A writer takes the write
// lock at once, so that it waits for another process's writer.
class QN_SCOPED_CAPABILITY ServiceStateTable::Transaction {
 public:
  Transaction(ServiceStateTable& table, bool write) QN_ACQUIRE(table.m_mutex)
      : m_lock(table.m_mutex),
        m_txn(table.m_db, write ? sqlite::Transaction::Kind::Immediate : sqlite::Transaction::Kind::Deferred) {}
  ~Transaction() QN_RELEASE() = default;
  void Commit() { m_txn.Commit(); }

 private:
  // Declared before m_txn, so the mutex is taken before the transaction begins and released only
  // after it has ended.
  qn::MutexScope m_lock;
  sqlite::Transaction m_txn;
};

std::filesystem::path ServiceStateTable::Folder() { return GetMachineRoot() / "services"; }

std::shared_ptr<ServiceStateTable> ServiceStateTable::ForCurrentRoot() {
  // Never destroyed: an activation on a thread the process does not join may
  // still ask a service's state while the process exits.
  static Immortal<std::mutex> mapMutexStorage;
  static Immortal<std::map<std::filesystem::path, std::shared_ptr<ServiceStateTable>>> byRootStorage;
  std::mutex& mapMutex = mapMutexStorage.get();
  auto& byRoot = byRootStorage.get();
  const std::filesystem::path folder = Folder();
  // Held while the database is opened, so two threads asking for the same root at once end up with
  // one shared table.
  std::lock_guard lock(mapMutex);
  if (auto found = byRoot.find(folder); found != byRoot.end()) return found->second;
  // Its control sockets and locks are doors: no other user may put a file
  // there. Another user's folder is read as it is.
  MakeOwnFolder(folder);
  // WAL lets queries of other processes go on while one writes; what runs is
  // rebuilt at boot, so a commit need not survive a power cut.
  sqlite::Database db = sqlite::Database::Open(folder / "state.db", {.raise = RaiseFailure,
                                                                     .create = true,
                                                                     .journal = sqlite::Journal::Wal,
                                                                     .synchronous = sqlite::Synchronous::Normal,
                                                                     .busyTimeout = kBusyTimeout,
                                                                     .threading = sqlite::Threading::OwnerLocks});
  db.Exec(kSchema);
  auto table = std::make_shared<ServiceStateTable>(std::move(db));
  byRoot.emplace(folder, table);
  return table;
}

// The flag must be read before db is moved from, which needs m_readOnly to be declared before m_db
// in the class.
ServiceStateTable::ServiceStateTable(sqlite::Database db) : m_readOnly(db.ReadOnly()), m_db(std::move(db)) {}

// Opens no transaction itself: the caller holds one, so that what it reads still holds when it
// writes.
std::optional<ServiceState> ServiceStateTable::Read(std::u16string_view fold) {
  Statement select(m_db, kColumns);
  select.Bind(1, fold);
  if (!select.Step()) return std::nullopt;
  ServiceState s;
  s.id = select.Int(0);
  s.state = static_cast<DWORD>(select.Int(1));
  s.controls = static_cast<DWORD>(select.Int(2));
  s.exitCode = static_cast<DWORD>(select.Int(3));
  s.specificExitCode = static_cast<DWORD>(select.Int(4));
  s.checkPoint = static_cast<DWORD>(select.Int(5));
  s.waitHint = static_cast<DWORD>(select.Int(6));
  s.pid = select.Int(7);
  s.pidStart = static_cast<uint64_t>(select.Int(8));
  s.deleted = select.Int(9) != 0;
  s.crashes = select.Int(10);
  return s;
}

// Looks with a read transaction first, so that asking for a known service does not take the write
// lock.
ServiceState ServiceStateTable::Get(std::u16string_view fold) {
  if (auto found = Find(fold)) return *found;
  // A reader sees a service without a row as what a new row would say.
  if (m_readOnly) return ServiceState{};
  Transaction txn(*this, true);
  // Another process may have added the row since Find; the insert is then ignored, and the Read
  // below finds a row either way.
  Statement(m_db, "INSERT OR IGNORE INTO service(fold) VALUES(?1)").Bind(1, fold).Run();
  ServiceState state = *Read(fold);
  txn.Commit();
  return state;
}

std::optional<ServiceState> ServiceStateTable::Find(std::u16string_view fold) {
  Transaction txn(*this, false);
  return Read(fold);
}

// Called under the service's start lock. The row is start-pending (2) with pid 0 until SetProcess,
// and in that gap StateOf judges the start by the lock alone. The deletion mark and crash count
// stay.
void ServiceStateTable::SetStarting(std::u16string_view fold) {
  Transaction txn(*this, true);
  Statement(m_db,
            "UPDATE service SET state = 2, controls = 0, exit_code = 0, specific_exit_code = 0, check_point = 0, "
            "wait_hint = 2000, pid = 0, pid_start = 0 WHERE fold = ?1")
      .Bind(1, fold)
      .Run();
  txn.Commit();
}

void ServiceStateTable::SetProcess(std::u16string_view fold, int64_t pid, uint64_t pidStart) {
  Transaction txn(*this, true);
  Statement(m_db, "UPDATE service SET pid = ?2, pid_start = ?3 WHERE fold = ?1")
      .Bind(1, fold)
      .Bind(2, pid)
      .Bind(3, static_cast<int64_t>(pidStart))
      .Run();
  txn.Commit();
}

// Accepts a report only from the process the row names, and answers the state before it. If pid
// 4321 reports 4 over 2, the answer is 2 and the pid stays; when it then reports 1, the answer is
// 4 and the pid becomes 0, so a further report from 4321 gets nullopt.
std::optional<DWORD> ServiceStateTable::Report(std::u16string_view fold, int64_t pid, DWORD state, DWORD controls,
                                               DWORD exitCode, DWORD specificExitCode, DWORD checkPoint,
                                               DWORD waitHint) {
  Transaction txn(*this, true);
  const std::optional<ServiceState> before = Read(fold);
  if (!before || before->pid != pid) return std::nullopt;
  Statement update(m_db,
                   "UPDATE service SET state = ?2, controls = ?3, exit_code = ?4, specific_exit_code = ?5, "
                   "check_point = ?6, wait_hint = ?7, pid = CASE WHEN ?2 = 1 THEN 0 ELSE pid END, "
                   "pid_start = CASE WHEN ?2 = 1 THEN 0 ELSE pid_start END WHERE fold = ?1");
  update.Bind(1, fold).Bind(2, state).Bind(3, controls).Bind(4, exitCode).Bind(5, specificExitCode);
  update.Bind(6, checkPoint).Bind(7, waitHint).Run();
  txn.Commit();
  return before->state;
}

// Compares and writes under one write lock, so an end is recorded once and a late observer cannot
// stop a newer run. After a failed spawn Launch passes 0 and 0, which matches what SetStarting
// left. Only an end passed as crashed raises the crash count.
std::optional<ServiceState> ServiceStateTable::SetStoppedBy(std::u16string_view fold, int64_t pid, uint64_t pidStart,
                                                            DWORD exitCode, bool crashed) {
  Transaction txn(*this, true);
  const std::optional<ServiceState> before = Read(fold);
  if (!before || before->state == SERVICE_STOPPED || before->pid != pid || before->pidStart != pidStart)
    return std::nullopt;
  Statement(m_db,
            "UPDATE service SET state = 1, controls = 0, exit_code = ?2, specific_exit_code = 0, check_point = 0, "
            "wait_hint = 0, pid = 0, pid_start = 0, crashes = crashes + ?3 WHERE fold = ?1")
      .Bind(1, fold)
      .Bind(2, exitCode)
      .Bind(3, crashed ? 1 : 0)
      .Run();
  ServiceState after = *Read(fold);
  txn.Commit();
  return after;
}

bool ServiceStateTable::MarkDeleted(std::u16string_view fold) {
  Transaction txn(*this, true);
  // A service that was never started or queried may have no row yet, and the mark needs one.
  Statement(m_db, "INSERT OR IGNORE INTO service(fold) VALUES(?1)").Bind(1, fold).Run();
  // Leaving without a commit loses nothing here: a row already marked was there before, so the
  // insert did nothing.
  if (Read(fold)->deleted) return false;
  Statement(m_db, "UPDATE service SET deleted = 1 WHERE fold = ?1").Bind(1, fold).Run();
  txn.Commit();
  return true;
}

void ServiceStateTable::CountHandle(std::u16string_view fold, int64_t pid, uint64_t pidStart, int delta) {
  // A process that may only read cannot delete the service, nor keep it.
  if (m_readOnly) return;
  Transaction txn(*this, true);
  const std::optional<ServiceState> row = Read(fold);
  if (!row) return;
  // The first handle of a process inserts its row, later ones add delta: 1 and 1 make 2, and two
  // calls with -1 bring it to 0, where the delete below drops the row.
  Statement(m_db,
            "INSERT INTO handle(service, pid, pid_start, count) VALUES(?1, ?2, ?3, ?4) "
            "ON CONFLICT(service, pid, pid_start) DO UPDATE SET count = count + ?4")
      .Bind(1, row->id)
      .Bind(2, pid)
      .Bind(3, static_cast<int64_t>(pidStart))
      .Bind(4, delta)
      .Run();
  Statement(m_db, "DELETE FROM handle WHERE service = ?1 AND count <= 0").Bind(1, row->id).Run();
  txn.Commit();
}

bool ServiceStateTable::RemoveIfDone(std::u16string_view fold) {
  if (m_readOnly) return false;  // the service's next writer removes it
  // The write lock spans check and delete, so no process can add a handle or start the service in
  // between.
  Transaction txn(*this, true);
  const std::optional<ServiceState> row = Read(fold);
  if (!row || !row->deleted || row->state != SERVICE_STOPPED) return false;
  Statement holders(m_db, "SELECT pid, pid_start FROM handle WHERE service = ?1");
  holders.Bind(1, row->id);
  // Rows of processes that ended without closing their handles do not count; they are deleted with
  // the service.
  while (holders.Step())
    if (ProcessAlive(static_cast<pid_t>(holders.Int(0)), static_cast<uint64_t>(holders.Int(1)))) return false;
  Statement(m_db, "DELETE FROM handle WHERE service = ?1").Bind(1, row->id).Run();
  Statement(m_db, "DELETE FROM service WHERE id = ?1").Bind(1, row->id).Run();
  txn.Commit();
  return true;
}

// Removes the row whatever its state, mark or handles, and the secret with it. The handle table
// has no foreign key, so its rows are deleted explicitly.
void ServiceStateTable::Remove(std::u16string_view fold) {
  Transaction txn(*this, true);
  const std::optional<ServiceState> row = Read(fold);
  if (!row) return;
  Statement(m_db, "DELETE FROM handle WHERE service = ?1").Bind(1, row->id).Run();
  Statement(m_db, "DELETE FROM service WHERE id = ?1").Bind(1, row->id).Run();
  txn.Commit();
}

// A null pointer clears the secret. The row is made if needed, so a secret can be kept before the
// first start.
void ServiceStateTable::SetSecret(std::u16string_view fold, const std::vector<BYTE>* secret) {
  Transaction txn(*this, true);
  Statement(m_db, "INSERT OR IGNORE INTO service(fold) VALUES(?1)").Bind(1, fold).Run();
  Statement update(m_db, "UPDATE service SET secret = ?2 WHERE fold = ?1");
  update.Bind(1, fold);
  if (secret != nullptr)
    update.Bind(2, std::span<const uint8_t>(*secret));
  else
    update.BindNull(2);
  update.Run();
  txn.Commit();
}

// Nullopt stands for both no row and no secret. The bytes come back as stored; the starter
// unprotects them for the logon.
std::optional<std::vector<BYTE>> ServiceStateTable::Secret(std::u16string_view fold) {
  Transaction txn(*this, false);
  Statement select(m_db, "SELECT secret FROM service WHERE fold = ?1");
  select.Bind(1, fold);
  if (!select.Step() || select.IsNull(0)) return std::nullopt;
  return select.Blob(0);
}

}  // namespace qn::svc
