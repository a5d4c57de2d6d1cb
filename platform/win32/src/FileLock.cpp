#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "OwnFolder.h"

namespace qn {

namespace {

// A lock file only this account can open, in a folder only it can write: no
// other local user can take the lock, hold it open or put a file of its own
// in its place.
constexpr mode_t kFileMode = 0600;

// Times a lock file may be found replaced under us before we give up.
constexpr int kAttempts = 8;

bool Private(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == kFileMode;
}

// Puts a fresh private file at `path`, in one step, in place of one that
// others may have open or that is not ours.
bool ReplaceWithPrivateFile(const std::filesystem::path& path) {
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return false;
  const bool made = fchmod(fd, kFileMode) == 0 && rename(temporary.c_str(), path.c_str()) == 0;
  close(fd);
  if (!made) unlink(temporary.c_str());
  return made;
}

}  // namespace

FileLock::FileLock(const std::filesystem::path& path, Mode mode) {
  if (!MakeOwnFolder(path.parent_path())) return;
  const int operation = mode == Mode::kTryShared ? LOCK_SH | LOCK_NB : mode == Mode::kTry ? LOCK_EX | LOCK_NB : LOCK_EX;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd < 0) return;
    struct stat opened;
    if (fstat(fd, &opened) != 0) {
      close(fd);
      return;
    }
    // Made under a umask that took bits away, or left by an older version
    // with others' read: another user may hold it open already.
    if (!Private(opened)) {
      close(fd);
      if (!ReplaceWithPrivateFile(path)) return;
      continue;
    }
    int result;
    do result = flock(fd, operation);
    while (result != 0 && errno == EINTR);
    if (result != 0) {
      close(fd);
      return;
    }
    // A lock on a file that has been replaced meanwhile locks nothing.
    struct stat now;
    if (stat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
      m_fd = fd;
      m_held = true;
      return;
    }
    close(fd);
  }
}

FileLock::~FileLock() {
  if (m_fd >= 0) close(m_fd);
}

}  // namespace qn
