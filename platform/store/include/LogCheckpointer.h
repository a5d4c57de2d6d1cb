// Copies a database file's write-ahead log back into the file on a thread and
// a connection of its own, so that no writer of the file waits on the copy's
// disk syncs. One per file in a process, shared by its connections (see
// OrgDatabase's write gate).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qn::store {

class LogCheckpointer {
 public:
  // Pages written into the log between two copies (SQLite's own default).
  static constexpr int kPagesPerCopy = 1000;

  explicit LogCheckpointer(std::filesystem::path path);
  ~LogCheckpointer();  // a copy asked for or under way is made first
  LogCheckpointer(const LogCheckpointer&) = delete;
  LogCheckpointer& operator=(const LogCheckpointer&) = delete;

  // A commit left the log `pages` pages long: a copy is asked for once
  // kPagesPerCopy pages were written since the last one was asked for.
  void Committed(int pages);
  // Waits until no copy is asked for or under way.
  void Settle();

 private:
  void Run(std::stop_token stop);

  const std::filesystem::path m_path;
  std::mutex m_lock;
  std::condition_variable_any m_changed;
  int m_logAtCopy = 0;  // pages in the log when the last copy was asked for
  bool m_wanted = false;
  bool m_copying = false;
  std::jthread m_thread;  // started by the first copy asked for; stopped first
};

}  // namespace qn::store
