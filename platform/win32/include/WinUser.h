// Thread message queues and the message box of a program without a desktop.
// There are no windows: messages are posted to threads. A thread has a queue
// once it has called GetMessageW or PeekMessageW (PeekMessageW with
// PM_NOREMOVE is the usual way to make one before others post to it).
#pragma once

#include <functional>
#include <string_view>

#include "Win32Types.h"

struct HWND__;
typedef HWND__* HWND;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
typedef MSG* LPMSG;

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

// Show commands a program's entry point is handed.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWDEFAULT = 10;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;
constexpr UINT PM_NOYIELD = 0x0002;

// A queue holds at most this many messages (ERROR_NOT_ENOUGH_QUOTA beyond).
constexpr size_t kMaxPostedMessages = 10000;

// ERROR_INVALID_THREAD_ID when the thread has no queue (or does not exist).
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// Waits for a message of the calling thread within the filter (0, 0: any);
// answers 0 for WM_QUIT, -1 with ERROR_INVALID_WINDOW_HANDLE for a window
// handle (there are no windows), else nonzero. A quit request of
// PostQuitMessage comes once no other message is queued.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// As GetMessageW without waiting: FALSE when no message is there.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Asks the calling thread's message loop to end with nExitCode (WM_QUIT's wParam).
void PostQuitMessage(int nExitCode);
// Thread messages have neither keys to translate nor a window procedure: both
// do nothing (FALSE, 0).
BOOL TranslateMessage(const MSG* lpMsg);
LRESULT DispatchMessageW(const MSG* lpMsg);

// Message box styles and answers.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONWARNING = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_SERVICE_NOTIFICATION = 0x00200000;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A program here has no desktop: the caption and text go to standard error
// and to the System event log (source "Application Popup", event 26, the two
// texts as its strings), and the answer is IDOK.
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

namespace qn {

// Replaces what MessageBoxW does in this process (null: the default); the
// hook's answer is MessageBoxW's.
using MessageBoxHook = std::function<int(std::u16string_view text, std::u16string_view caption, UINT type)>;
void SetMessageBoxHookForTesting(MessageBoxHook hook);

}  // namespace qn
