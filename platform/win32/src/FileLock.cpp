#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qn {

FileLock::FileLock(const std::filesystem::path& path, Mode mode) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (m_fd < 0) return;
  int result;
  const int operation = mode == Mode::kTryShared ? LOCK_SH | LOCK_NB : mode == Mode::kTry ? LOCK_EX | LOCK_NB : LOCK_EX;
  do result = flock(m_fd, operation);
  while (result != 0 && errno == EINTR);
  m_held = result == 0;
}

FileLock::~FileLock() {
  if (m_fd >= 0) close(m_fd);
}

}  // namespace qn
