#include "SpawnFileActions.h"

#include <fcntl.h>

#include "OwnFolder.h"

namespace qn {

SpawnFileActions::SpawnFileActions(const std::filesystem::path& log) {
  MakeOwnFolder(log.parent_path());  // no other user may put a file in its place
  posix_spawn_file_actions_init(&m_actions);
  posix_spawn_file_actions_addopen(&m_actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&m_actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&m_actions, 1, 2);
}

SpawnFileActions::~SpawnFileActions() { posix_spawn_file_actions_destroy(&m_actions); }

}  // namespace qn
