// What the program asks of the desktop: message boxes and questions, and the
// help viewer. One set is handed to the application object; tests replace it
// with implementations that record and answer from a script.
#pragma once

#include <memory>
#include <string>

#include "CComPtr.h"
#include "Win32Types.h"

class QWidget;

// Message box types and answers, as the program's texts use them.
constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// One message box: the string number of its text names it ("msg" + number).
struct PromptRequest {
  QWidget* owner = nullptr;  // null: no owner window
  UINT stringId = 0;
  std::u16string caption;
  std::u16string text;
  UINT type = MB_OK;  // buttons and icon
};

class IPrompter {
 public:
  virtual ~IPrompter() = default;
  // Shows the box modally and answers the button pressed (IDOK, IDYES, IDNO).
  virtual int Prompt(const PromptRequest& request) = 0;
};

class IHelpLauncher {
 public:
  virtual ~IHelpLauncher() = default;
  // Opens the help file (a full Windows path) at the context id.
  virtual void ShowHelp(QWidget* owner, const std::u16string& helpFile, DWORD contextId) = 0;
};

class IShellOpener {
 public:
  virtual ~IShellOpener() = default;
  // Opens the file (a full Windows path) with the program the desktop
  // associates with it, as the shell's "open" verb does; false when it cannot.
  virtual bool Open(QWidget* owner, const std::u16string& file) = 0;
};

// An outside control placed on a page: its widget (a child of the parent
// given) and its object.
struct ControlInstance {
  QWidget* widget = nullptr;
  CComPtr<IUnknown> unknown;
};

class IControlFactory {
 public:
  virtual ~IControlFactory() = default;
  // The control of the class id as a child of `parent`; a class it does not
  // make raises REGDB_E_CLASSNOTREG.
  virtual ControlInstance CreateControl(REFCLSID clsid, QWidget* parent) = 0;
};

class IFolderBrowser {
 public:
  virtual ~IFolderBrowser() = default;
  // The shell's folder browser owned by `owner` with its title and flags
  // (BIF_*); true with the chosen folder's Windows path, false when
  // cancelled.
  virtual bool BrowseForFolder(QWidget* owner, const std::u16string& title, UINT flags, std::u16string& path) = 0;
};

// The time the program's bounded waits read (the service's installation and
// stop); tests pass it without waiting it out.
class IClock {
 public:
  virtual ~IClock() = default;
  // Milliseconds from an arbitrary start.
  virtual ULONGLONG TickCount() = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
  // WaitForSingleObject's answer for the handle, waiting at most that long.
  virtual DWORD Wait(HANDLE handle, DWORD milliseconds) = 0;
};

struct CAppServices {
  std::shared_ptr<IPrompter> prompter;
  std::shared_ptr<IHelpLauncher> helpLauncher;      // null: Help shows nothing
  std::shared_ptr<IShellOpener> shellOpener;        // null: files are not opened
  std::shared_ptr<IControlFactory> controlFactory;  // null: pages hold no outside controls
  std::shared_ptr<IFolderBrowser> folderBrowser;    // null: browsing for a folder offers none

  // The desktop's own: message boxes, help, the opening of files and the
  // account picker.
  static CAppServices Defaults();
};

// The system's clock.
std::shared_ptr<IClock> SystemClock();
