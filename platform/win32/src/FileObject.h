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

  int Fd() const { return m_fd; }
  DWORD Access() const { return m_access; }
  bool IsDirectory() const { return m_isDirectory; }
  const std::filesystem::path& Path() const { return m_path; }
  // Serialises the I/O of one handle, as a synchronous Windows handle does.
  std::mutex& IoMutex() { return m_ioMutex; }

 private:
  const int m_fd;
  const DWORD m_access;
  const bool m_isDirectory;
  const uint64_t m_shareToken;
  const std::filesystem::path m_path;
  std::mutex m_ioMutex;
};

}  // namespace qn
