// The file actions of a program started apart from its starter, as a service
// or a server is: nothing to read, and its output appended to a log of its
// own. Holding the starter's streams, a program that outlives it would keep
// whoever reads them waiting.
#pragma once

#include <spawn.h>

#include <filesystem>

namespace qn {

class SpawnFileActions {
 public:
  // Creates the log's folder when missing; the log itself is opened by the
  // started program.
  explicit SpawnFileActions(const std::filesystem::path& log);
  ~SpawnFileActions();
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  // For posix_spawn, and for the caller's further actions.
  posix_spawn_file_actions_t* Get() { return &m_actions; }

 private:
  posix_spawn_file_actions_t m_actions;
};

}  // namespace qn
