/*
 * Connects the program's service interfaces to the real desktop: message boxes, file opening,
 * help, the account picker, the folder browser and the clock. CAppServices::Defaults bundles them
 * into one set of shared objects, while SystemClock hands out the clock separately. The classes
 * defined here keep no state and pass their calls on.
 */
#include "AppServices.h"

#include <QDesktopServices>
#include <QUrl>

#include "AccountPickerControl.h"
#include "CAtlException.h"
#include "CMessageBoxPrompter.h"
#include "CShellFolderBrowser.h"
#include "HtmlHelp.h"
#include "MachineRoot.h"
#include "SynchApi.h"
#include "ThreadApi.h"

namespace {

class CSystemClock : public IClock {
 public:
  ULONGLONG TickCount() override { return GetTickCount64(); }
  // The leading colons reach the system function; without them the method would call itself.
  void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
  DWORD Wait(HANDLE handle, DWORD milliseconds) override { return WaitForSingleObject(handle, milliseconds); }
};

// The desktop's association for the file the Windows path maps to.
class CDesktopShellOpener : public IShellOpener {
 public:
  bool Open(QWidget*, const std::u16string& file) override {
    std::filesystem::path local;
    DWORD error = 0;
    // A path that cannot be mapped counts as not opened, and the error code is dropped.
    if (!qn::TryMapWindowsPath(file, local, error)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(local.string())));
  }
};

// The platform's compiled-help call.
class CPlatformHelp : public IHelpLauncher {
 public:
  void ShowHelp(QWidget* owner, const std::u16string& helpFile, DWORD contextId) override {
    qn::HtmlHelp(owner, helpFile, qn::HH_HELP_CONTEXT, contextId);
  }
};

class CPlatformControls : public IControlFactory {
 public:
  ControlInstance CreateControl(REFCLSID clsid, QWidget* parent) override {
    if (!IsEqualGUID(clsid, CLSID_AccountPicker)) AtlThrow(REGDB_E_CLASSNOTREG);
    qn::PickerControl picker = qn::CreateAccountPicker(parent);
    return {picker.widget, picker.unknown};
  }
};

}  // namespace

CAppServices CAppServices::Defaults() {
  CAppServices services;
  services.prompter = std::make_shared<CMessageBoxPrompter>();
  services.helpLauncher = std::make_shared<CPlatformHelp>();
  services.shellOpener = std::make_shared<CDesktopShellOpener>();
  services.controlFactory = std::make_shared<CPlatformControls>();
  services.folderBrowser = std::make_shared<CShellFolderBrowser>();
  return services;
}

// Each call makes a new object; having no state, they are interchangeable.
std::shared_ptr<IClock> SystemClock() { return std::make_shared<CSystemClock>(); }
