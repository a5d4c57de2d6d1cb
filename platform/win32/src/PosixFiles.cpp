/*
 * Translates between POSIX file facts and their Windows forms: errno to error codes, stat modes to
 * attributes, timespec to 100-nanosecond file times and back. A creation time set by a caller is
 * stored in an extended attribute, which the readers try first; failing that they use the file
 * system's birth time, then the modification time.
 */
#include "PosixFiles.h"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileApi.h"
#include "TimeApi.h"

namespace qn {
namespace {

constexpr const char* kCreationTimeAttr = "user.qn.creationtime";

// Lowest byte first whatever the machine's own order: 0x0102 is stored as 02 01 and six zero
// bytes.
void Encode(ULONGLONG v, unsigned char (&out)[8]) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool Decode(const unsigned char (&in)[8], ssize_t n, ULONGLONG& v) {
  // n is the result of the attribute read, so a missing attribute (-1) or a wrong size ends here
  // before the unfilled buffer is used.
  if (n != 8) return false;
  v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
  return true;
}

ULONGLONG BirthOrModified(int dirfd, const char* path, int flags, const struct stat& st) {
  struct statx sx;
  // statx can succeed on a file system that keeps no birth time; only the mask tells whether the
  // field was filled.
  if (statx(dirfd, path, flags, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
    struct timespec ts {
      static_cast<time_t>(sx.stx_btime.tv_sec), static_cast<long>(sx.stx_btime.tv_nsec)
    };
    return FileTimeOf(ts);
  }
  return FileTimeOf(st.st_mtim);
}

}  // namespace

DWORD ErrorFromErrno(int err, const std::filesystem::path& path) {
  switch (err) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT: {
      if (!path.empty()) {
        struct stat st;
        // Windows tells a missing file from a missing folder, errno does not, so the parent is
        // looked up. An empty path skips this.
        if (stat(path.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
      }
      return ERROR_FILE_NOT_FOUND;
    }
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY:
      return ERROR_BUSY;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case ENOTSUP:
      return ERROR_NOT_SUPPORTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}

DWORD AttributesOf(const struct stat& st) {
  DWORD attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
  return attributes;
}

ULONGLONG FileTimeOf(const struct timespec& ts) {
  const LONGLONG ticks = (static_cast<LONGLONG>(ts.tv_sec) + kFileTimeUnixEpochSeconds) * 10000000LL + ts.tv_nsec / 100;
  // Times before 1601 have no unsigned form and become 0.
  return ticks < 0 ? 0 : static_cast<ULONGLONG>(ticks);
}

struct timespec TimespecOf(ULONGLONG fileTime) {
  const LONGLONG ticks = static_cast<LONGLONG>(fileTime) - kFileTimeUnixEpochSeconds * 10000000LL;
  LONGLONG secs = ticks / 10000000LL;
  LONGLONG rem = ticks % 10000000LL;
  // Division rounds toward zero, but tv_nsec must not be negative: -1 tick gives 0 and -1,
  // corrected to -1 second and 999999900 nanoseconds.
  if (rem < 0) rem += 10000000LL, --secs;
  return timespec{static_cast<time_t>(secs), static_cast<long>(rem * 100)};
}

ULONGLONG CreationTimeOf(int fd, const struct stat& st) {
  unsigned char buf[8];
  ULONGLONG v;
  if (Decode(buf, fgetxattr(fd, kCreationTimeAttr, buf, sizeof buf), v)) return v;
  // With AT_EMPTY_PATH the empty name makes statx describe fd itself.
  return BirthOrModified(fd, "", AT_EMPTY_PATH, st);
}

ULONGLONG CreationTimeOf(const std::filesystem::path& path, const struct stat& st) {
  unsigned char buf[8];
  ULONGLONG v;
  if (Decode(buf, getxattr(path.c_str(), kCreationTimeAttr, buf, sizeof buf), v)) return v;
  return BirthOrModified(AT_FDCWD, path.c_str(), 0, st);
}

bool StoreCreationTime(int fd, ULONGLONG fileTime) {
  unsigned char buf[8];
  Encode(fileTime, buf);
  // Flags of 0 create the attribute or replace an earlier one.
  return fsetxattr(fd, kCreationTimeAttr, buf, sizeof buf, 0) == 0;
}

bool StoreCreationTime(const std::filesystem::path& path, ULONGLONG fileTime) {
  unsigned char buf[8];
  Encode(fileTime, buf);
  return setxattr(path.c_str(), kCreationTimeAttr, buf, sizeof buf, 0) == 0;
}

ULONGLONG NowFileTime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return FileTimeToU64(ft);
}

}  // namespace qn
