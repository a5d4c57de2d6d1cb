// A lock on a file of the machine root, shared between processes (flock):
// the system drops it when its holder ends, however it ends.
#pragma once

#include <filesystem>

namespace qn {

class FileLock {
 public:
  enum class Mode { kWait, kTry, kTryShared };
  // Creates the file when missing; with kTry, gives up at once when another
  // holds the lock. kTryShared is held beside other shared holders and
  // refused only while someone holds the lock exclusively.
  FileLock(const std::filesystem::path& path, Mode mode);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  bool Held() const { return m_held; }

 private:
  int m_fd = -1;
  bool m_held = false;
};

}  // namespace qn
