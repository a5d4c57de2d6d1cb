#include "FileObject.h"

#include <unistd.h>

#include "ShareRegistry.h"

namespace qn {

FileObject::FileObject(int fd, DWORD access, bool isDirectory, uint64_t shareToken, std::filesystem::path path)
    : fd_(fd), access_(access), isDirectory_(isDirectory), shareToken_(shareToken), path_(std::move(path)) {}

FileObject::~FileObject() {
  ShareRegistry::Instance().Release(shareToken_);
  close(fd_);
}

}  // namespace qn
