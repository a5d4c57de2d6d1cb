/*
 * Makes sure a folder exists, belongs to the effective user or root, and cannot be written by
 * group or others, creating it or tightening its mode as needed.
 */
#include "OwnFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qn {

namespace {

constexpr mode_t kFolderMode = 0755;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

}  // namespace

bool MakeOwnFolder(const std::filesystem::path& folder) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT || folder.parent_path() == folder) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (mkdir(folder.c_str(), kFolderMode) == 0)
      chmod(folder.c_str(), kFolderMode);  // whatever the umask
    else if (errno != EEXIST)
      return false;
    if (stat(folder.c_str(), &st) != 0) return false;
  }
  // Its owner could replace what is in it.
  if (!S_ISDIR(st.st_mode) || (st.st_uid != geteuid() && st.st_uid != 0)) return false;
  if (!(st.st_mode & kOthersWrite)) return true;
  // A root-owned folder with such write bits is refused to other users.
  return st.st_uid == geteuid() && chmod(folder.c_str(), st.st_mode & 07777 & ~kOthersWrite) == 0;
}

}  // namespace qn
