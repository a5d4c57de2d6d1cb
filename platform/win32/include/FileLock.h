// A lock on a file of the machine root, shared between processes (flock):
// the system drops it when its holder ends, however it ends. Only this
// process's Unix user can take it: the file has mode 0600 whatever the umask
// and stands in a folder that only its owner can write, so no other local
// user can hold it and keep this one waiting or refused.
#pragma once

#include <filesystem>

namespace qn {

class FileLock {
 public:
  enum class Mode { kWait, kTry, kTryShared };
  // Creates the file (and its folders, 0755) when missing and replaces one
  // that others may open; with kTry, gives up at once when another holds the
  // lock. Not held when the folder is not one this user can keep others out
  // of. kTryShared is held beside other shared holders and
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
