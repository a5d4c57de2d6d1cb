// A second local account, for tests of what another Unix user can reach in
// the machine root: each step runs in a forked child that has taken the
// user's uid and gid first. Only root can switch users, so such a test skips
// elsewhere (Possible). While the object lives the machine root lets others
// pass through (0711), as a root that a second account uses must.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

namespace qn::test {

class ForeignUser {
 public:
  // A uid that no account of the system or the directory names.
  static constexpr uid_t kStranger = 48213;
  static bool Possible();

  explicit ForeignUser(uid_t uid = kStranger);
  ~ForeignUser();
  ForeignUser(const ForeignUser&) = delete;
  ForeignUser& operator=(const ForeignUser&) = delete;

  // Starts `step` in a child of this user; its answer (0-254) is the child's
  // exit code. The step runs after fork in a process with threads: plain
  // system calls only.
  pid_t Start(const std::function<int()>& step) const;
  // The answer of a started step; -1 when the child could not become the
  // user or did not end by itself.
  static int Wait(pid_t child);
  int Run(const std::function<int()>& step) const { return Wait(Start(step)); }

 private:
  uid_t m_uid;
  std::filesystem::path m_root;
  std::filesystem::perms m_rootMode;
};

}  // namespace qn::test
