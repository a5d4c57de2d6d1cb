/*
 * Carries out Win32 file calls on POSIX descriptors. CreateFileW maps the path, opens it,
 * registers the sharing with ShareRegistry and puts a FileObject in the HandleTable; the calls
 * that take a handle find that object again and check the rights stored in it. Calls that use or
 * move the file pointer hold the object's IoMutex, since the pointer is the descriptor's own
 * offset. Deleting and renaming hold the registry's mutex from the sharing check to the change.
 * Failures travel as errno turned into a last-error code.
 */
#include "FileApi.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "FileObject.h"
#include "HandleTable.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "PosixFiles.h"
#include "ShareRegistry.h"
#include "TimeApi.h"
#include "WideString.h"

namespace fs = std::filesystem;

namespace {

constexpr DWORD kFileFlagOverlapped = 0x40000000u;
constexpr DWORD kReadRights = FILE_READ_DATA;
// Either right is enough for WriteFile and FlushFileBuffers; SetEndOfFile asks for FILE_WRITE_DATA
// itself.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// On false the last error is already set, so callers just return their own failure value. A null
// path counts as not found.
bool MapPath(LPCWSTR winPath, fs::path& out) {
  if (!winPath) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  DWORD error = 0;
  if (!qn::TryMapWindowsPath(winPath, out, error)) {
    SetLastError(error);
    return false;
  }
  return true;
}

// The n > 0 test keeps an empty string from being read before its start.
bool EndsWithSeparator(LPCWSTR p) {
  const size_t n = qn::StrLen(p);
  return n > 0 && (p[n - 1] == u'\\' || p[n - 1] == u'/');
}

// Null, with ERROR_INVALID_HANDLE set, when the handle yields no FileObject. The shared pointer
// keeps the object, and with it the descriptor, alive for the whole call even if another thread
// closes the handle meanwhile.
std::shared_ptr<qn::FileObject> LookupFile(HANDLE h) {
  auto file = qn::HandleTable::Instance().LookupAs<qn::FileObject>(h);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

// Opens path for the access with the disposition; answers the fd (or -1 with
// the last error set) and whether the file was created.
// `exists`: a look-up just found the file. Then an open that may create it
// opens it plainly first, since an exclusive create takes the folder's lock
// for writing, which every other create, removal and listing of the folder
// then waits for; should it have gone meanwhile, the loop creates it.
int OpenForDisposition(const fs::path& path, DWORD access, DWORD disposition, DWORD attributes, bool exists,
                       bool& created) {
  // An open with neither right, such as one for attributes alone, still needs a mode and falls
  // through to O_RDONLY.
  int mode;
  const bool wantsRead = access & (kReadRights | FILE_EXECUTE);
  const bool wantsWrite = access & kWriteRights;
  if (wantsRead && wantsWrite)
    mode = O_RDWR;
  else if (wantsWrite)
    mode = O_WRONLY;
  else
    mode = O_RDONLY;
  // O_APPEND makes each write land at the end wherever the pointer stands, so existing bytes can't
  // be overwritten without FILE_WRITE_DATA.
  if (wantsWrite && !(access & FILE_WRITE_DATA)) mode |= O_APPEND;  // append-only access
  mode |= O_CLOEXEC;
  // Used just when the open creates the file. The descriptor from that open can write even if the
  // mode is 0444.
  const mode_t perms = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  created = false;
  // Example: OPEN_ALWAYS with exists set opens plainly first. If that gives ENOENT, attempt 1
  // tries the exclusive create; if that in turn gives EEXIST, someone else made the file and the
  // plain open below takes it. The limit ends the loop if the file keeps coming and going.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const bool openFirst = exists && attempt == 0 && disposition != CREATE_NEW;
    if (!openFirst && (disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)) {
      // With O_EXCL, success proves that this call made the file. CreateFileW needs to know that
      // for the creation time, the truncation and the last error.
      const int fd = open(path.c_str(), mode | O_CREAT | O_EXCL, perms);
      if (fd >= 0) {
        created = true;
        return fd;
      }
      if (errno != EEXIST) return qn::FailWith(qn::ErrorFromErrno(errno, path), -1);
      if (disposition == CREATE_NEW) return qn::FailWith(ERROR_FILE_EXISTS, -1);
    }
    int fd = open(path.c_str(), mode);
    // An open without read or write rights must also work on a file whose contents are barred to
    // us; O_PATH asks for no permission on the file itself, and fstat accepts such a descriptor.
    if (fd < 0 && errno == EACCES && !wantsRead && !wantsWrite) fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) return fd;
    // ENOENT is worth another round just for the dispositions that may create the file.
    if (errno != ENOENT || disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)
      return qn::FailWith(qn::ErrorFromErrno(errno, path), -1);
    // Deleted between the two opens: try again.
  }
  return qn::FailWith(ERROR_ACCESS_DENIED, -1);
}

}  // namespace

// The order matters: the contents stay untouched until the sharing check has passed, and the
// handle is inserted last, so a failed call leaves none behind. The security attributes are
// ignored.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  // Overlapped I/O, delete-on-close and templates are refused rather than ignored, so no caller
  // counts on behaviour it doesn't get.
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING || hTemplateFile ||
      (dwFlagsAndAttributes & (kFileFlagOverlapped | FILE_FLAG_DELETE_ON_CLOSE)) ||
      (dwShareMode & ~(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)))
    return qn::FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  const DWORD access = qn::MapGenericFileAccess(dwDesiredAccess);
  // Tested on the mapped rights, so GENERIC_WRITE counts as well as FILE_WRITE_DATA.
  if (dwCreationDisposition == TRUNCATE_EXISTING && !(access & FILE_WRITE_DATA))
    return qn::FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  fs::path path;
  if (!MapPath(lpFileName, path)) return INVALID_HANDLE_VALUE;

  struct stat st;
  // A hint only: the file may come or go before the open, which OpenForDisposition allows for.
  const bool exists = stat(path.c_str(), &st) == 0;
  int fd;
  bool created = false;
  bool isDirectory = false;
  if (exists && S_ISDIR(st.st_mode)) {
    if (dwCreationDisposition == CREATE_NEW) return qn::FailWith(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    // A folder needs FILE_FLAG_BACKUP_SEMANTICS and a disposition that would neither truncate nor
    // replace it.
    if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) ||
        (dwCreationDisposition != OPEN_EXISTING && dwCreationDisposition != OPEN_ALWAYS))
      return qn::FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return qn::FailWith(qn::ErrorFromErrno(errno, path), INVALID_HANDLE_VALUE);
    isDirectory = true;
  } else {
    // A trailing separator names a folder, and none was found here.
    if (EndsWithSeparator(lpFileName)) return qn::FailWith(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
    fd = OpenForDisposition(path, access, dwCreationDisposition, dwFlagsAndAttributes, exists, created);
    if (fd < 0) return INVALID_HANDLE_VALUE;
  }

  // Asks again through the descriptor, since the path may by now lead to another file; the share
  // registration must be keyed by the file really opened.
  if (fstat(fd, &st) != 0) {
    // Read errno before close, which may overwrite it.
    const DWORD error = qn::ErrorFromErrno(errno);
    close(fd);
    return qn::FailWith(error, INVALID_HANDLE_VALUE);
  }
  uint64_t token = 0;
  // No FileObject owns the descriptor yet, so a refusal has to close it by hand.
  if (!qn::ShareRegistry::Instance().Acquire(st.st_dev, st.st_ino, access, dwShareMode, token)) {
    close(fd);
    return qn::FailWith(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
  }
  // From here the object owns fd and token, so the early return below gives up both.
  auto file = std::make_shared<qn::FileObject>(fd, access, isDirectory, token, path);
  if (created) qn::StoreCreationTime(fd, qn::NowFileTime());
  // Truncating here instead of with O_TRUNC at the open spares the contents when the sharing is
  // refused. A file just created has nothing to cut.
  const bool truncate =
      (dwCreationDisposition == CREATE_ALWAYS && !created) || dwCreationDisposition == TRUNCATE_EXISTING;
  // An empty file is only touched: truncating it to nothing makes ext4 write
  // the next contents out at close (its guard for files replaced by
  // truncation), which then makes removing a temporary file wait on the disk.
  if (truncate && (st.st_size != 0 ? ftruncate(fd, 0) : futimens(fd, nullptr)) != 0)
    return qn::FailWith(qn::ErrorFromErrno(errno), INVALID_HANDLE_VALUE);
  HANDLE handle = qn::HandleTable::Instance().Insert(std::move(file));
  const bool existed = !created && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
  // The last error has a meaning on success too: it tells a caller of CREATE_ALWAYS or OPEN_ALWAYS
  // whether the file was there before. It is set last so that no earlier step can overwrite it.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Reaching the end of the file is a success with a short count: asking for 100 bytes when 30 are
// left gives TRUE and 30, and the next call gives TRUE and 0.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpOverlapped || !lpNumberOfBytesRead || (!lpBuffer && nNumberOfBytesToRead))
    return qn::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  *lpNumberOfBytesRead = 0;
  if (file->IsDirectory()) return qn::FailWith(ERROR_INVALID_FUNCTION, FALSE);
  if (!(file->Access() & kReadRights)) return qn::FailWith(ERROR_ACCESS_DENIED, FALSE);
  // Held over the whole loop, so two threads on one handle can't mix the pieces of their
  // transfers.
  std::lock_guard lock(file->IoMutex());
  auto* out = static_cast<char*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToRead) {
    const ssize_t n = read(file->Fd(), out + total, nNumberOfBytesToRead - total);
    // A signal just repeats the read. On a real error the bytes already read are still reported,
    // as the file pointer has moved past them.
    if (n < 0) {
      if (errno == EINTR) continue;
      *lpNumberOfBytesRead = total;
      return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  *lpNumberOfBytesRead = total;
  return TRUE;
}

// Mirrors ReadFile, but a short write simply goes round again. If the disk fills after 4096 of
// 10000 bytes, the next write fails and the caller gets FALSE with 4096 reported.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpOverlapped || !lpNumberOfBytesWritten || (!lpBuffer && nNumberOfBytesToWrite))
    return qn::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  *lpNumberOfBytesWritten = 0;
  if (file->IsDirectory()) return qn::FailWith(ERROR_INVALID_FUNCTION, FALSE);
  if (!(file->Access() & kWriteRights)) return qn::FailWith(ERROR_ACCESS_DENIED, FALSE);
  std::lock_guard lock(file->IoMutex());
  const auto* in = static_cast<const char*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToWrite) {
    const ssize_t n = write(file->Fd(), in + total, nNumberOfBytesToWrite - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      *lpNumberOfBytesWritten = total;
      return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
    }
    total += static_cast<DWORD>(n);
  }
  *lpNumberOfBytesWritten = total;
  return TRUE;
}

// Computes the absolute target first, so a negative one is refused with the pointer unmoved. With
// a size of 100, FILE_END and -30 give 70, while -130 gives -30 and ERROR_NEGATIVE_SEEK. A target
// past the end is allowed and doesn't grow the file.
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (dwMoveMethod > FILE_END) return qn::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard lock(file->IoMutex());
  LONGLONG base = 0;
  if (dwMoveMethod == FILE_CURRENT) {
    base = lseek(file->Fd(), 0, SEEK_CUR);
  } else if (dwMoveMethod == FILE_END) {
    struct stat st;
    // The -1 sends a failed fstat to the same check as a failed lseek, with errno still intact.
    base = fstat(file->Fd(), &st) == 0 ? st.st_size : -1;
  }
  if (base < 0) return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
  const LONGLONG target = base + liDistanceToMove.QuadPart;
  if (target < 0) return qn::FailWith(ERROR_NEGATIVE_SEEK, FALSE);
  if (lseek(file->Fd(), target, SEEK_SET) < 0) return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
  return TRUE;
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  LARGE_INTEGER distance;
  if (lpDistanceToMoveHigh) {
    // The low half goes through DWORD so that its sign doesn't spread over the high half. High -1
    // with low -16 joins to 0xFFFFFFFFFFFFFFF0, which is -16; high 1 with low 0 is 4294967296.
    distance.QuadPart =
        static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*lpDistanceToMoveHigh)) << 32) |
                              static_cast<DWORD>(lDistanceToMove));
  } else {
    // Without a high half the distance is a signed 32-bit number, and its sign is extended.
    distance.QuadPart = lDistanceToMove;
  }
  LARGE_INTEGER position;
  if (!SetFilePointerEx(hFile, distance, &position, dwMoveMethod)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position.QuadPart >> 32);
  // The low half of a valid position can equal INVALID_SET_FILE_POINTER; a cleared last error is
  // how the caller tells the two apart.
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(position.QuadPart & 0xFFFFFFFF);
}

// Cuts or extends the file to the current pointer. The lock keeps other threads from moving the
// pointer between the lseek and the ftruncate.
BOOL SetEndOfFile(HANDLE hFile) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!(file->Access() & FILE_WRITE_DATA)) return qn::FailWith(ERROR_ACCESS_DENIED, FALSE);
  std::lock_guard lock(file->IoMutex());
  const off_t position = lseek(file->Fd(), 0, SEEK_CUR);
  if (position < 0 || ftruncate(file->Fd(), position) != 0) return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!lpFileSize) return qn::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  struct stat st;
  if (fstat(file->Fd(), &st) != 0) return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
  // The size a file system gives for a folder is its own bookkeeping, so 0 is reported.
  lpFileSize->QuadPart = file->IsDirectory() ? 0 : st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  // A 5 GiB file is 0x140000000 bytes: high 1, low 0x40000000. As in SetFilePointer, the cleared
  // last error sets a low half of 0xFFFFFFFF apart from a failure.
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
  SetLastError(NO_ERROR);
  return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!(file->Access() & kWriteRights)) return qn::FailWith(ERROR_ACCESS_DENIED, FALSE);
  // IoMutex isn't needed, because fsync neither uses nor moves the file pointer.
  if (fsync(file->Fd()) != 0) return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  struct stat st;
  if (fstat(file->Fd(), &st) != 0) return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
  if (lpCreationTime) *lpCreationTime = qn::U64ToFileTime(qn::CreationTimeOf(file->Fd(), st));
  if (lpLastAccessTime) *lpLastAccessTime = qn::U64ToFileTime(qn::FileTimeOf(st.st_atim));
  if (lpLastWriteTime) *lpLastWriteTime = qn::U64ToFileTime(qn::FileTimeOf(st.st_mtim));
  return TRUE;
}

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!(file->Access() & FILE_WRITE_ATTRIBUTES)) return qn::FailWith(ERROR_ACCESS_DENIED, FALSE);
  // 0 and all ones leave a time as it is.
  auto given = [](const FILETIME* ft) {
    if (!ft) return false;
    const ULONGLONG v = qn::FileTimeToU64(*ft);
    return v != 0 && v != ~0ull;
  };
  // futimens has no slot for a creation time, so it is stored separately, and first: if that
  // fails, the other two times stay untouched.
  if (given(lpCreationTime) && !qn::StoreCreationTime(file->Fd(), qn::FileTimeToU64(*lpCreationTime)))
    return qn::FailWith(errno == ENOTSUP ? ERROR_NOT_SUPPORTED : qn::ErrorFromErrno(errno), FALSE);
  if (given(lpLastAccessTime) || given(lpLastWriteTime)) {
    // Slot 0 is the access time and slot 1 the write time; UTIME_OMIT leaves a slot's time
    // unchanged when just the other is given.
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (given(lpLastAccessTime)) times[0] = qn::TimespecOf(qn::FileTimeToU64(*lpLastAccessTime));
    if (given(lpLastWriteTime)) times[1] = qn::TimespecOf(qn::FileTimeToU64(*lpLastWriteTime));
    if (futimens(file->Fd(), times) != 0) return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  fs::path path;
  if (!MapPath(lpFileName, path)) return FALSE;
  auto& shares = qn::ShareRegistry::Instance();
  // Held until after unlink, so the answer of CanDelete still stands when the name goes.
  qn::MutexScope lock(shares.Mutex());
  struct stat st;
  // lstat looks at a symbolic link itself, which is also what unlink removes.
  if (lstat(path.c_str(), &st) != 0) return qn::FailWith(qn::ErrorFromErrno(errno, path), FALSE);
  // unlink asks for write permission on the folder, not on the file, so a read-only file has to be
  // refused here.
  if (S_ISDIR(st.st_mode) || !(st.st_mode & S_IWUSR)) return qn::FailWith(ERROR_ACCESS_DENIED, FALSE);
  if (!shares.CanDelete(st.st_dev, st.st_ino)) return qn::FailWith(ERROR_SHARING_VIOLATION, FALSE);
  if (unlink(path.c_str()) != 0) return qn::FailWith(qn::ErrorFromErrno(errno, path), FALSE);
  return TRUE;
}

// Opens both ends through CreateFileW, so path mapping, sharing rules and last errors are the same
// as for any other open.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  // Closes its handle on each way out of the function.
  struct Handle {
    HANDLE h;
    ~Handle() {
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  };
  Handle src{CreateFileW(lpExistingFileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr)};
  if (src.h == INVALID_HANDLE_VALUE) return FALSE;
  auto source = qn::HandleTable::Instance().LookupAs<qn::FileObject>(src.h);
  struct stat st;
  if (fstat(source->Fd(), &st) != 0) return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
  const DWORD readOnly = (st.st_mode & S_IWUSR) ? 0 : FILE_ATTRIBUTE_READONLY;
  // Share mode 0 keeps others from opening the target while it is half written.
  Handle dst{
      CreateFileW(lpNewFileName, GENERIC_WRITE, 0, nullptr, bFailIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, nullptr)};
  if (dst.h == INVALID_HANDLE_VALUE) return FALSE;
  auto target = qn::HandleTable::Instance().LookupAs<qn::FileObject>(dst.h);
  if (target->Fd() == source->Fd()) return qn::FailWith(ERROR_SHARING_VIOLATION, FALSE);
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(source->Fd(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return qn::FailWith(qn::ErrorFromErrno(errno), FALSE);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(target->Fd(), buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        const DWORD error = qn::ErrorFromErrno(errno);
        // Closing first and clearing dst.h keeps the destructor from closing the handle twice. The
        // target pointer still holds the FileObject, so its path stays valid for the unlink.
        CloseHandle(dst.h);
        dst.h = INVALID_HANDLE_VALUE;
        unlink(target->Path().c_str());
        return qn::FailWith(error, FALSE);
      }
      done += w;
    }
  }
  // Set after the last write, since writing changes the modification time. A failure here or in
  // fchmod doesn't fail the copy.
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(target->Fd(), times);
  if (readOnly) fchmod(target->Fd(), st.st_mode & ~static_cast<mode_t>(0222));
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  if (dwFlags &
      ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH | MOVEFILE_DELAY_UNTIL_REBOOT))
    return qn::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) return qn::FailWith(ERROR_NOT_SUPPORTED, FALSE);
  fs::path from, to;
  if (!MapPath(lpExistingFileName, from) || !MapPath(lpNewFileName, to)) return FALSE;
  {
    // This block ends the lock before the copy fallback, because DeleteFileW takes the same mutex
    // itself.
    auto& shares = qn::ShareRegistry::Instance();
    qn::MutexScope lock(shares.Mutex());
    struct stat src, dst;
    if (lstat(from.c_str(), &src) != 0) return qn::FailWith(qn::ErrorFromErrno(errno, from), FALSE);
    if (!shares.CanDelete(src.st_dev, src.st_ino)) return qn::FailWith(ERROR_SHARING_VIOLATION, FALSE);
    const bool targetExists = lstat(to.c_str(), &dst) == 0;
    // Two names with the same device and inode are one file, so neither the replace flag nor the
    // target's sharing matters.
    const bool sameFile = targetExists && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
    if (targetExists && !sameFile) {
      if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) return qn::FailWith(ERROR_ALREADY_EXISTS, FALSE);
      if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode)) return qn::FailWith(ERROR_ACCESS_DENIED, FALSE);
      if (!shares.CanDelete(dst.st_dev, dst.st_ino)) return qn::FailWith(ERROR_SHARING_VIOLATION, FALSE);
    }
    if (sameFile) {
      // A change of case only: rename to the name as given.
      const std::u16string given(lpNewFileName);
      // The mapped path may carry the existing spelling, so the last part is taken from the
      // caller's text: "Docs\README.txt" gives "README.txt", and a name without a separator is
      // used whole.
      const size_t cut = given.find_last_of(u"\\/");
      to = to.parent_path() / qn::ToUtf8(cut == std::u16string::npos ? given : given.substr(cut + 1));
    }
    // RENAME_NOREPLACE makes the kernel refuse a target that appeared after the lstat; plain
    // rename would silently replace it.
    const int rc = (targetExists && !sameFile)
                       ? rename(from.c_str(), to.c_str())
                       : renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (rc == 0) return TRUE;
    if (errno == EEXIST) return qn::FailWith(ERROR_ALREADY_EXISTS, FALSE);
    // EXDEV means the rename would cross file systems, and just that error leads on to the copy.
    if (errno != EXDEV || !(dwFlags & MOVEFILE_COPY_ALLOWED)) return qn::FailWith(qn::ErrorFromErrno(errno, to), FALSE);
  }
  // Another file system: copy, then delete the original.
  if (!CopyFileW(lpExistingFileName, lpNewFileName, !(dwFlags & MOVEFILE_REPLACE_EXISTING))) return FALSE;
  return DeleteFileW(lpExistingFileName);
}

// Without the replace flag an existing target makes the move fail; a move to another file system
// is allowed.
BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  return MoveFileExW(lpExistingFileName, lpNewFileName, MOVEFILE_COPY_ALLOWED);
}

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  fs::path path;
  if (!MapPath(lpFileName, path)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // stat follows a symbolic link, so the attributes are those of its target.
  if (stat(path.c_str(), &st) != 0) return qn::FailWith(qn::ErrorFromErrno(errno, path), INVALID_FILE_ATTRIBUTES);
  return qn::AttributesOf(st);
}
