// What the file layer shares: errno to Win32 codes, attributes, times and the
// creation time kept in an extended attribute.
#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "Win32Types.h"

namespace qn {

// The Win32 code of a failed POSIX call on path (ENOENT becomes
// ERROR_PATH_NOT_FOUND when the folder of path is missing too).
DWORD ErrorFromErrno(int err, const std::filesystem::path& path = {});

DWORD AttributesOf(const struct stat& st);
ULONGLONG FileTimeOf(const struct timespec& ts);
struct timespec TimespecOf(ULONGLONG fileTime);

// The creation time of an open file or a path: the extended attribute, else the
// birth time, else the modification time.
ULONGLONG CreationTimeOf(int fd, const struct stat& st);
ULONGLONG CreationTimeOf(const std::filesystem::path& path, const struct stat& st);
// False when the file system keeps no extended attributes.
bool StoreCreationTime(int fd, ULONGLONG fileTime);
bool StoreCreationTime(const std::filesystem::path& path, ULONGLONG fileTime);
// The current system time, as the creation time of what this layer creates.
ULONGLONG NowFileTime();

}  // namespace qn
