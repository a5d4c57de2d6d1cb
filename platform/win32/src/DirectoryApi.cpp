/*
 * Creates, removes and lists folders and makes up temporary file names, on top of POSIX calls. A
 * Windows path is first mapped into the machine root's tree, then the POSIX call runs and its
 * errno is turned into a Win32 error. A search reads and sorts the whole folder when it starts and
 * keeps the matches in a FindObject behind a handle, so later steps walk a snapshot and don't see
 * changes to the folder's set of names. MakeDirectory is the one place that creates folders, for
 * single and nested creation alike.
 */
#include "DirectoryApi.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "FileApi.h"
#include "FindObject.h"
#include "HandleTable.h"
#include "LastError.h"
#include "MachineRoot.h"
#include "PosixFiles.h"
#include "ShareRegistry.h"
#include "TimeApi.h"
#include "ThreadApi.h"
#include "WideString.h"

namespace fs = std::filesystem;

namespace {

// CreateDirectoryW leaves room for an 8.3 name below the folder.
constexpr size_t kMaxDirectoryPath = MAX_PATH - 13;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// stat follows links, so a link to a folder counts as a folder; a missing path is simply false.
bool IsDirectory(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// '*' any run, '?' one unit, compared after simple upper-casing.
bool Glob(std::u16string_view pattern, std::u16string_view name) {
  // Greedy matching that remembers only the latest '*': starP is its place in the pattern, starN
  // the end of the run it has taken so far.
  size_t p = 0, n = 0, starP = std::u16string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == u'?' || qn::ToUpperOrdinal(pattern[p]) == qn::ToUpperOrdinal(name[n]))) {
      ++p, ++n;
    } else if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string_view::npos) {
      // On a mismatch the last '*' takes one more unit and matching resumes behind it. For "*ab"
      // against "aab", 'b' fails on the second 'a', the star takes the first 'a', and "ab" then
      // matches the rest.
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  return p == pattern.size();
}

// As Windows matches: a name without a dot also matches as if it ended in '.',
// so "*.*" matches every name and "*." the names without extension.
bool MatchesPattern(std::u16string_view pattern, const std::u16string& name) {
  if (Glob(pattern, name)) return true;
  return name.find(u'.') == std::u16string::npos && Glob(pattern, name + u".");
}

// The name must be shorter than cFileName: the copy writes no terminator and relies on the zeroed
// structure for it. FindFirstFileW skips longer names before calling this.
WIN32_FIND_DATAW EntryOf(const std::u16string& name, const fs::path& path, const struct stat& st) {
  WIN32_FIND_DATAW data;
  std::memset(&data, 0, sizeof data);
  data.dwFileAttributes = qn::AttributesOf(st);
  data.ftCreationTime = qn::U64ToFileTime(qn::CreationTimeOf(path, st));
  data.ftLastAccessTime = qn::U64ToFileTime(qn::FileTimeOf(st.st_atim));
  data.ftLastWriteTime = qn::U64ToFileTime(qn::FileTimeOf(st.st_mtim));
  const ULONGLONG size = S_ISDIR(st.st_mode) ? 0 : static_cast<ULONGLONG>(st.st_size);
  // A size of 5 GiB, 0x140000000, is split into high 1 and low 0x40000000.
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
  name.copy(data.cFileName, name.size());
  return data;
}

// A drive's folder (<root>/drive_x) other than the system drive's.
bool IsOtherDrive(const fs::path& dir) {
  const std::string name = dir.filename().string();
  return dir.parent_path() == qn::GetMachineRoot() && name.size() == 7 && name.starts_with("drive_") &&
         name != "drive_c";
}

// Creates one folder and stamps its creation time. The machine has a drive
// other than the system drive only while its folder is there: making a folder
// never adds one, a path on a drive the machine lacks is not found.
DWORD MakeDirectory(const fs::path& path) {
  // A drive folder is never passed to mkdir, so a missing one is reported here instead of being
  // created.
  if (IsOtherDrive(path)) return fs::is_directory(path) ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND;
  if (mkdir(path.c_str(), 0777) != 0) {
    if (errno == EEXIST) return ERROR_ALREADY_EXISTS;
    return qn::ErrorFromErrno(errno, path);
  }
  qn::StoreCreationTime(path, qn::NowFileTime());
  return ERROR_SUCCESS;
}

// A drive folder (<root>/drive_x) or a share (<root>/unc/server/share).
bool IsVolumeRoot(const fs::path& dir) {
  const fs::path root = qn::GetMachineRoot();
  if (dir.parent_path() == root) return true;
  return dir.parent_path().parent_path() == root / "unc";
}

}  // namespace

// Only the last level is created, since mkdir needs the parent to exist. The security attributes
// are ignored.
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!lpPathName) return qn::FailWith(ERROR_PATH_NOT_FOUND, FALSE);
  fs::path path;
  DWORD error = 0;
  if (!qn::TryMapWindowsPath(lpPathName, path, error, kMaxDirectoryPath)) return qn::FailWith(error, FALSE);
  error = MakeDirectory(path);
  return error == ERROR_SUCCESS ? TRUE : qn::FailWith(error, FALSE);
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) return qn::FailWith(ERROR_PATH_NOT_FOUND, FALSE);
  fs::path path;
  DWORD error = 0;
  if (!qn::TryMapWindowsPath(lpPathName, path, error)) return qn::FailWith(error, FALSE);
  auto& shares = qn::ShareRegistry::Instance();
  // The lock is held across both the sharing check and the rmdir, so the registry's answer can't
  // be changed under the same mutex before the folder is gone.
  qn::MutexScope lock(shares.Mutex());
  struct stat st;
  // lstat doesn't follow links, so a link to a folder fails with ERROR_DIRECTORY instead of having
  // its target examined.
  if (lstat(path.c_str(), &st) != 0) return qn::FailWith(qn::ErrorFromErrno(errno, path), FALSE);
  if (!S_ISDIR(st.st_mode)) return qn::FailWith(ERROR_DIRECTORY, FALSE);
  if (!shares.CanDelete(st.st_dev, st.st_ino)) return qn::FailWith(ERROR_SHARING_VIOLATION, FALSE);
  if (rmdir(path.c_str()) != 0) return qn::FailWith(qn::ErrorFromErrno(errno, path), FALSE);
  return TRUE;
}

int SHCreateDirectoryExW(HANDLE, LPCWSTR pszPath, const SECURITY_ATTRIBUTES*) {
  // The code is both returned and stored as the last error, on success as well.
  auto answer = [](DWORD code) {
    SetLastError(code);
    return static_cast<int>(code);
  };
  if (!pszPath || !*pszPath) return answer(ERROR_BAD_PATHNAME);
  // The tests run left to right and stop at the first failure, so a short string such as "C" is
  // not read past its terminator.
  const bool drive = pszPath[0] && pszPath[1] == u':' && IsSeparator(pszPath[2]);
  const bool rooted = IsSeparator(pszPath[0]);
  if (!drive && !rooted) return answer(ERROR_BAD_PATHNAME);
  fs::path path;
  DWORD error = 0;
  if (!qn::TryMapWindowsPath(pszPath, path, error, kMaxDirectoryPath)) return answer(error);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return answer(S_ISDIR(st.st_mode) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
  // Every missing level from the top down; the machine root always exists.
  const fs::path root = qn::GetMachineRoot();
  // level grows by one part per turn: for a relative path a/b/c it is a, then a/b, then a/b/c
  // below the root. Levels that exist are passed over, but a file among them ends the walk.
  fs::path level = root;
  const fs::path relative = path.lexically_relative(root);
  for (const auto& part : relative) {
    level /= part;
    if (stat(level.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return answer(ERROR_PATH_NOT_FOUND);
      continue;
    }
    error = MakeDirectory(level);
    // ERROR_ALREADY_EXISTS is no failure here, because another thread or process may create the
    // level between the stat and the mkdir.
    if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) return answer(error);
  }
  return answer(ERROR_SUCCESS);
}

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (!lpFileName || !lpFindFileData) return qn::FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  const std::u16string full(lpFileName);
  // Only the part behind the last separator is a pattern. In "C:\logs\*.txt" the folder is
  // "C:\logs\" and the pattern "*.txt"; a path that ends in a separator has an empty pattern and
  // finds nothing.
  const size_t cut = full.find_last_of(u"\\/");
  if (cut == std::u16string::npos) return qn::FailWith(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);
  const std::u16string pattern = full.substr(cut + 1);
  if (pattern.empty()) return qn::FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  for (char16_t c : pattern)
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|')
      return qn::FailWith(ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
  if (full.size() > MAX_PATH - 1) return qn::FailWith(ERROR_FILENAME_EXCED_RANGE, INVALID_HANDLE_VALUE);
  fs::path dir;
  DWORD error = 0;
  if (!qn::TryMapWindowsPath(full.substr(0, cut + 1), dir, error)) return qn::FailWith(error, INVALID_HANDLE_VALUE);
  if (!IsDirectory(dir)) return qn::FailWith(ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);

  // The smart pointer closes the listing on each way out, early returns included.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
  if (!listing) return qn::FailWith(qn::ErrorFromErrno(errno, dir), INVALID_HANDLE_VALUE);
  std::vector<std::pair<std::u16string, WIN32_FIND_DATAW>> found;
  // The root of a drive or share has no "." and ".." entries.
  const bool dots = !IsVolumeRoot(dir);
  while (const dirent* entry = readdir(listing.get())) {
    const std::string raw = entry->d_name;
    const bool isDot = raw == "." || raw == "..";
    if (isDot && !dots) continue;
    const std::u16string name = qn::ToUtf16(raw);
    // The length limit is what lets EntryOf copy the name and still leave room for the terminator.
    if (name.size() > MAX_PATH - 1 || !MatchesPattern(pattern, name)) continue;
    const fs::path path = isDot ? dir / raw / "" : dir / raw;
    struct stat st;
    // Links are described by their target. If the target is missing, lstat describes the link
    // itself, so a dangling link is still listed; only an entry for which both calls fail is
    // dropped.
    if (stat(path.c_str(), &st) != 0 && lstat(path.c_str(), &st) != 0) continue;  // gone meanwhile
    found.emplace_back(name, EntryOf(name, isDot ? dir / raw : path, st));
  }
  if (found.empty()) return qn::FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  // readdir promises no order, so the result is sorted: "." and ".." first, then the other names
  // by CompareOrdinal.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const bool aDot = a.first == u"." || a.first == u"..";
    const bool bDot = b.first == u"." || b.first == u"..";
    if (aDot != bDot) return aDot;
    return qn::CompareOrdinal(a.first, b.first, true) < 0;
  });
  std::vector<WIN32_FIND_DATAW> entries;
  entries.reserve(found.size());
  for (auto& f : found) entries.push_back(f.second);
  auto search = std::make_shared<qn::FindObject>(std::move(entries));
  // The first match is handed out here, so the first FindNextFileW delivers the second one. found
  // was not empty, so there is an entry to take.
  search->Next(*lpFindFileData);
  SetLastError(ERROR_SUCCESS);
  return qn::HandleTable::Instance().Insert(std::move(search));
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto search = qn::HandleTable::Instance().LookupAs<qn::FindObject>(hFindFile);
  if (!search) return qn::FailWith(ERROR_INVALID_HANDLE, FALSE);
  if (!lpFindFileData) return qn::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  // Running out of entries is the normal end of a search; callers tell it from a real failure by
  // ERROR_NO_MORE_FILES.
  if (!search->Next(*lpFindFileData)) return qn::FailWith(ERROR_NO_MORE_FILES, FALSE);
  return TRUE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The type is checked first, so that a handle of another kind is refused and not closed.
  if (!qn::HandleTable::Instance().LookupAs<qn::FindObject>(hFindFile))
    return qn::FailWith(ERROR_INVALID_HANDLE, FALSE);
  return CloseHandle(hFindFile);
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  static constexpr std::u16string_view kTemp = u"C:\\Windows\\Temp\\";
  // The folder is created if it is missing. When it is there, this call leaves
  // ERROR_ALREADY_EXISTS as the last error, which is why both returns below reset it.
  SHCreateDirectoryExW(nullptr, std::u16string(kTemp).c_str(), nullptr);
  // The path has 16 units, so the buffer needs 17. Too small a buffer answers 17, terminator
  // included; success answers 16 without it.
  if (nBufferLength < kTemp.size() + 1 || !lpBuffer) {
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(kTemp.size() + 1);
  }
  kTemp.copy(lpBuffer, kTemp.size());
  lpBuffer[kTemp.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(kTemp.size());
}

UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  static constexpr std::u16string_view kSystem = u"C:\\Windows\\System32";
  // The same convention: 20 units are needed with the terminator, and 19 is the answer on success.
  if (uSize < kSystem.size() + 1 || !lpBuffer) {
    SetLastError(ERROR_SUCCESS);
    return static_cast<UINT>(kSystem.size() + 1);
  }
  kSystem.copy(lpBuffer, kSystem.size());
  lpBuffer[kSystem.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<UINT>(kSystem.size());
}

// The product wraps and the mask keeps 16 bits: at tick 0, thread 1 starts at 0x9E37 and thread 2
// at 0x3C6E. The result may be 0, which GetTempFileNameW replaces with 1.
UINT qn::TempFileNumberStart(DWORD tick, DWORD threadId) {
  // Threads that ask in the same millisecond start far apart (Fibonacci
  // hashing spreads neighbouring ids), so that they do not each try, and
  // fail to create, the numbers the others have just taken.
  return (tick + threadId * 0x9E37u) & 0xFFFF;
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (!lpPathName || !lpTempFileName) return qn::FailWith(ERROR_INVALID_PARAMETER, 0u);
  std::u16string folder(lpPathName);
  if (folder.empty() || !IsSeparator(folder.back())) folder += u'\\';
  const std::u16string prefix = std::u16string(lpPrefixString ? lpPrefixString : u"").substr(0, 3);
  // The 8 stands for four hex digits and ".tmp". This check bounds what is written to
  // lpTempFileName, which has no size argument: the caller must provide MAX_PATH units.
  if (folder.size() + prefix.size() + 8 > MAX_PATH - 1) return qn::FailWith(ERROR_BUFFER_OVERFLOW, 0u);
  fs::path dir;
  DWORD error = 0;
  if (!qn::TryMapWindowsPath(folder, dir, error) || !IsDirectory(dir)) return qn::FailWith(ERROR_DIRECTORY, 0u);

  auto nameOf = [&](UINT number) {
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string name = folder + prefix;
    // Digits are taken from the highest nibble down, padded to four: prefix "abc" and number 0x1A2
    // give "abc01A2.tmp".
    for (int shift = 12; shift >= 0; shift -= 4) name += kHex[(number >> shift) & 0xF];
    return name + u".tmp";
  };
  auto answer = [&](const std::u16string& name, UINT number) {
    name.copy(lpTempFileName, name.size());
    lpTempFileName[name.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return number;
  };
  // A number chosen by the caller is only formatted: no file is created and none is looked for.
  // The name uses the low 16 bits, but the answer is the whole value, so 0x12345 names 2345 and
  // returns 0x12345.
  if (uUnique != 0) return answer(nameOf(uUnique & 0xFFFF), uUnique);

  // Start somewhere time-dependent and take the first number nobody has.
  UINT number = qn::TempFileNumberStart(GetTickCount(), GetCurrentThreadId());
  // 0 is skipped because a return of 0 means failure. With it left out there are 0xFFFF numbers,
  // so the loop tries each one once, going from 0xFFFF back to 1.
  for (UINT tries = 0; tries < 0xFFFF; ++tries, number = (number + 1) & 0xFFFF) {
    if (number == 0) number = 1;
    const std::u16string name = nameOf(number);
    // CREATE_NEW tests and claims the name in one step, so two callers can't be given the same
    // number. The empty file stays behind to hold the name.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return answer(name, number);
    }
    const DWORD e = GetLastError();
    // Only a taken name is worth another try. Other errors, such as a denied folder, would recur
    // for each number, so the search stops and CreateFileW's last error stands.
    if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS && e != ERROR_SHARING_VIOLATION) return 0;
  }
  return qn::FailWith(ERROR_FILE_EXISTS, 0u);
}
