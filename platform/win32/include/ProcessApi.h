// Processes: starting a program with a Windows command line, waiting for it
// and reading its 32-bit exit code, as Windows hands them over.
//
// The program is a Windows path mapped onto the machine root (MachineRoot.h).
// The child gets the caller's environment (and so its machine root and process
// identity) and the command line whole: GetCommandLineW in the child answers it
// exactly, and its argv is the line split by the C runtime's rule (below).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Win32Types.h"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// Starts lpApplicationName (a full Windows path) with lpCommandLine, handed
// over unchanged (null: the application name, quoted when it holds a blank).
// Without lpApplicationName the program is the command line's first word,
// which must then be a full Windows path. lpCurrentDirectory null keeps the
// caller's. Answers a waitable process handle, signalled when the process
// ends, and a handle of its primary thread, which ends with it; close both.
//
// Supported: no handle inheritance, the caller's environment (lpEnvironment
// null), creation flags 0, CREATE_NO_WINDOW and CREATE_UNICODE_ENVIRONMENT
// (ERROR_INVALID_PARAMETER otherwise, also for a null lpStartupInfo or
// lpProcessInformation). Failures: ERROR_FILE_NOT_FOUND (no such program),
// ERROR_PATH_NOT_FOUND (no such folder), ERROR_ACCESS_DENIED (a folder or a
// file that may not be run), ERROR_BAD_EXE_FORMAT, ERROR_DIRECTORY (the
// current directory is no folder), or the path mapping's error.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

// STILL_ACTIVE (259) while the process runs, then its exit code: the code it
// gave ExitProcess, all 32 bits of it; the status it returned from main; 3
// after abort; 0xC0000005 when it died of a memory fault and 0xC000013A of
// any other signal.
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
DWORD GetProcessId(HANDLE Process);

// The calling process's command line: the one CreateProcessW handed over, or,
// for a process started otherwise, its arguments quoted by the C runtime's rule.
LPWSTR GetCommandLineW();

// Ends the calling process with the exit code (static destructors run, as DLLs
// detach on Windows). The creator reads all 32 bits through GetExitCodeProcess.
[[noreturn]] void ExitProcess(UINT uExitCode);

namespace qn {

// The C runtime's rule for splitting a command line into argv: the first word
// (the program) ends at the next blank, or at the closing quote when it
// starts with one, without escapes; after it words are separated by blanks and
// tabs, quotes group, "" inside quotes is one quote, 2n backslashes before a
// quote give n backslashes (the quote groups), 2n+1 give n and a literal quote,
// and other backslashes are literal.
std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view commandLine);

// The caller's environment with the entry that hands a child this process
// starts (CreateProcessW, or a test's helper with pipes of its own) its
// command line and the inherited descriptor its ExitProcess writes the 32-bit
// code to.
std::vector<std::string> ChildEnvironment(int exitCodeFd, const std::u16string& commandLine);

// The whole of /proc/<pid>/<name> (a few kilobytes at most), read with the
// system's calls so that a process that ends meanwhile gives an empty text
// rather than the stream library's exception.
std::string ReadProcessFile(int pid, const char* name);

// The program and arguments of a registered command line (LocalServer32, a
// service's ImagePath), split by that rule: a Windows program path is mapped
// onto the machine root, a POSIX one (as registration writes it on this
// system) is kept; empty for an empty line.
std::vector<std::string> ProgramAndArguments(std::u16string_view commandLine);

}  // namespace qn
