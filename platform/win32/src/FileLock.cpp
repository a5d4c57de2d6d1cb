#include "FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace qn {

FileLock::FileLock(const std::filesystem::path& path, Mode mode) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd_ < 0) return;
  int result;
  do result = flock(fd_, LOCK_EX | (mode == Mode::kTry ? LOCK_NB : 0));
  while (result != 0 && errno == EINTR);
  held_ = result == 0;
}

FileLock::~FileLock() {
  if (fd_ >= 0) close(fd_);
}

void FileLock::KeepForProcessLife() { fd_ = -1; }

}  // namespace qn
