// An open file (or folder) of CreateFileW.
#pragma once

#include <filesystem>
#include <mutex>

#include "KernelObject.h"

namespace qn {

class FileObject : public KernelObject {
 public:
  // Takes ownership of fd and of the share registration.
  FileObject(int fd, DWORD access, bool isDirectory, uint64_t shareToken, std::filesystem::path path);
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  int fd() const { return fd_; }
  DWORD access() const { return access_; }
  bool isDirectory() const { return isDirectory_; }
  const std::filesystem::path& path() const { return path_; }
  // Serialises the I/O of one handle, as a synchronous Windows handle does.
  std::mutex& ioMutex() { return ioMutex_; }

 private:
  const int fd_;
  const DWORD access_;
  const bool isDirectory_;
  const uint64_t shareToken_;
  const std::filesystem::path path_;
  std::mutex ioMutex_;
};

}  // namespace qn
