#include "LogCheckpointer.h"

#include <sqlite3.h>

#include <memory>

#include "StoreError.h"
#include "StoreSql.h"
#include "sqlite/Database.h"

namespace qn::store {

LogCheckpointer::LogCheckpointer(std::filesystem::path path) : m_path(std::move(path)) {}

LogCheckpointer::~LogCheckpointer() {
  if (m_thread.joinable()) {
    m_thread.request_stop();
    m_thread.join();
  }
}

void LogCheckpointer::Committed(int pages) {
  if (pages <= 0) return;  // the commit wrote nothing into the log
  {
    std::lock_guard lock(m_lock);
    if (pages < m_logAtCopy) m_logAtCopy = 0;  // the log was started anew
    if (pages - m_logAtCopy < kPagesPerCopy) return;
    m_logAtCopy = pages;
    m_wanted = true;
    if (!m_thread.joinable()) m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  m_changed.notify_all();
}

void LogCheckpointer::Settle() {
  std::unique_lock lock(m_lock);
  m_changed.wait(lock, [this] { return !m_wanted && !m_copying; });
}

void LogCheckpointer::Run(std::stop_token stop) {
  std::unique_ptr<sqlite::Database> db;  // opened by the first copy
  std::unique_lock lock(m_lock);
  while (m_changed.wait(lock, stop, [this] { return m_wanted; })) {
    m_wanted = false;
    m_copying = true;
    lock.unlock();
    try {
      if (!db)
        db = std::make_unique<sqlite::Database>(
            sqlite::Database::Open(m_path, {.raise = RaiseStoreFailure,
                                            .journal = sqlite::Journal::Wal,
                                            .synchronous = sqlite::Synchronous::Normal,
                                            .threading = sqlite::Threading::OwnerLocks}));
      // Passive: it copies what no reader still needs and never waits on a
      // writer; what it leaves is copied by a later one.
      sqlite3_wal_checkpoint_v2(db->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    } catch (const StoreError&) {
      // The file could not be opened (gone, or locked by a compaction):
      // the next copy asked for tries again, and the log stays whole meanwhile.
    }
    lock.lock();
    m_copying = false;
    m_changed.notify_all();
  }
}

}  // namespace qn::store
