// Directories, directory search and temporary files on the machine root.
#pragma once

#include "Win32Types.h"

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (a file), ERROR_FILE_NOT_FOUND.
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// Creates the folder and every missing parent. Answers (and sets as last error)
// ERROR_SUCCESS, ERROR_ALREADY_EXISTS when the folder exists, ERROR_BAD_PATHNAME
// for a relative path, ERROR_FILENAME_EXCED_RANGE, ERROR_PATH_NOT_FOUND, or the
// error of the failing level. hwnd is ignored.
int SHCreateDirectoryExW(HANDLE hwnd, LPCWSTR pszPath, const SECURITY_ATTRIBUTES* psa);

// Searches the folder of lpFileName for names matching its last component
// ('*' any run, '?' one character, case-insensitive; a name without a dot also
// matches as if it ended in '.', so "*.*" matches every name). The entries come
// in ordinal case-insensitive order, with "." and ".." in folders below a drive
// root. No match: ERROR_FILE_NOT_FOUND; no folder: ERROR_PATH_NOT_FOUND. The
// end: FindNextFileW answers FALSE with ERROR_NO_MORE_FILES.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// "C:\Windows\Temp\" (created when missing). Answers the length without the
// NUL, or, when nBufferLength is too small, the length needed with the NUL.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);
// "C:\Windows\System32" (no trailing backslash). Answers the length without
// the NUL, or, when uSize is too small, the length needed with the NUL.
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
// lpPathName\ + up to three units of the prefix + four upper-case hex digits +
// ".tmp". uUnique 0: finds an unused number, creates the empty file and answers
// the number; otherwise makes the name of uUnique without creating anything.
// Errors: ERROR_DIRECTORY (no such folder), ERROR_BUFFER_OVERFLOW (name longer
// than MAX_PATH - 1), ERROR_FILE_EXISTS (every number taken), ERROR_INVALID_PARAMETER.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);

namespace qn {
// The number GetTempFileNameW tries first when it picks one: the tick, moved
// by an amount of the calling thread's own.
UINT TempFileNumberStart(DWORD tick, DWORD threadId);
}  // namespace qn
