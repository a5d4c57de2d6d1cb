/*
 * Ends a file's open state: the share registration goes first, while the open descriptor still
 * keeps the inode number from being reused.
 */
#include "FileObject.h"

#include <unistd.h>

#include "ShareRegistry.h"

namespace qn {

FileObject::FileObject(int fd, DWORD access, bool isDirectory, uint64_t shareToken, std::filesystem::path path)
    : m_fd(fd), m_access(access), m_isDirectory(isDirectory), m_shareToken(shareToken), m_path(std::move(path)) {}

FileObject::~FileObject() {
  ShareRegistry::Instance().Release(m_shareToken);
  close(m_fd);
}

}  // namespace qn
