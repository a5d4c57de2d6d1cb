// What runs and how it stands, for every service of the machine root: one
// SQLite database (<root>/services/state.db) that every process reads and
// writes, each change one transaction. This file and its .cpp are the
// manager's only SQL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"
#include "QnMutex.h"
#include "sqlite/Database.h"

namespace qn::svc {

struct ServiceState {
  int64_t id = 0;  // names the service's files (its control socket, start lock, output)
  DWORD state = 1;
  DWORD controls = 0;
  DWORD exitCode = 0;
  DWORD specificExitCode = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;
  int64_t pid = 0;
  uint64_t pidStart = 0;
  bool deleted = false;
  int64_t crashes = 0;
};

class ServiceStateTable {
 public:
  // The table of the current machine root, opened once per process and root,
  // for reading only when this process's Unix user may not write it. Throws
  // qn::Error naming the file when it cannot be used: ERROR_ACCESS_DENIED for
  // a table this user may not open or change, ERROR_BADDB otherwise.
  static std::shared_ptr<ServiceStateTable> ForCurrentRoot();
  // <root>/services: the table, the control sockets and the locks.
  static std::filesystem::path Folder();

  explicit ServiceStateTable(sqlite::Database db);
  ServiceStateTable(const ServiceStateTable&) = delete;
  ServiceStateTable& operator=(const ServiceStateTable&) = delete;

  // The service's row, made (stopped) when it has none (a reader gets a
  // stopped one). `fold` is the name upper-cased.
  ServiceState Get(std::u16string_view fold);
  std::optional<ServiceState> Find(std::u16string_view fold);

  // A start begins: start pending, no process yet, codes cleared.
  void SetStarting(std::u16string_view fold);
  // The process that serves the service.
  void SetProcess(std::u16string_view fold, int64_t pid, uint64_t pidStart);
  // The status the service's process `pid` reports; answers the state it had
  // before, or none when the row no longer names that process (it reported
  // stopped already, and another may run now).
  std::optional<DWORD> Report(std::u16string_view fold, int64_t pid, DWORD state, DWORD controls, DWORD exitCode,
                              DWORD specificExitCode, DWORD checkPoint, DWORD waitHint);
  // Stopped without the service saying so (a start that failed, a process that
  // ended); only when the row still names `pid` and is not stopped. Answers
  // the new row when this call made the change.
  std::optional<ServiceState> SetStoppedBy(std::u16string_view fold, int64_t pid, uint64_t pidStart, DWORD exitCode,
                                           bool crashed);

  // False when it was marked already.
  bool MarkDeleted(std::u16string_view fold);
  // Counts a handle of this process to the service (delta +1 or -1).
  void CountHandle(std::u16string_view fold, int64_t pid, uint64_t pidStart, int delta);
  // Removes the row of a service marked for deletion once it is stopped and
  // no live process holds a handle to it; true when it did.
  bool RemoveIfDone(std::u16string_view fold);
  void Remove(std::u16string_view fold);

  void SetSecret(std::u16string_view fold, const std::vector<BYTE>* secret);
  std::optional<std::vector<BYTE>> Secret(std::u16string_view fold);

  // Whether this process may only read the table: it then counts no handles
  // and removes no rows, and its changes fail with ERROR_ACCESS_DENIED.
  bool ReadOnly() const { return m_readOnly; }

 private:
  class Transaction;
  std::optional<ServiceState> Read(std::u16string_view fold) QN_REQUIRES(m_mutex);

  const bool m_readOnly;  // set once in the constructor
  // One transaction at a time on this connection: a Transaction holds it.
  qn::Mutex m_mutex;
  sqlite::Database m_db QN_GUARDED_BY(m_mutex);
};

}  // namespace qn::svc
