/*
 * Opens the machine root to other users for the object's life and runs steps in forked children
 * under another uid. Start forks and switches, Wait turns the exit status into an answer, and the
 * destructor restores the saved mode.
 */
#include "ForeignUser.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "MachineRoot.h"

namespace qn::test {

namespace {

// What a child answers when it could not become the user.
constexpr int kNotSwitched = 255;

}  // namespace

bool ForeignUser::Possible() { return geteuid() == 0; }

ForeignUser::ForeignUser(uid_t uid) : m_uid(uid), m_root(GetMachineRoot()) {
  m_rootMode = std::filesystem::status(m_root).permissions();
  std::filesystem::permissions(m_root,
                               m_rootMode | std::filesystem::perms::group_exec | std::filesystem::perms::others_exec);
}

ForeignUser::~ForeignUser() {
  std::error_code ec;
  std::filesystem::permissions(m_root, m_rootMode, ec);
}

pid_t ForeignUser::Start(const std::function<int()>& step) const {
  const pid_t child = fork();
  if (child != 0) return child;
  // Groups and gid go first: once the uid is given up, the process may no longer change them.
  if (setgroups(0, nullptr) != 0 || setresgid(m_uid, m_uid, m_uid) != 0 || setresuid(m_uid, m_uid, m_uid) != 0)
    _exit(kNotSwitched);
  // _exit skips the exit handlers and stream buffers copied from the parent.
  _exit(step() & 0xFF);
}

int ForeignUser::Wait(pid_t child) {
  if (child < 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == kNotSwitched) return -1;
  return WEXITSTATUS(status);
}

}  // namespace qn::test
