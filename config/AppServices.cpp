#include "AppServices.h"

#include <QDesktopServices>
#include <QUrl>

#include "CMessageBoxPrompter.h"
#include "MachineRoot.h"
#include "SynchApi.h"
#include "ThreadApi.h"

namespace {

class CSystemClock : public IClock {
 public:
  ULONGLONG TickCount() override { return GetTickCount64(); }
  void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
  DWORD Wait(HANDLE handle, DWORD milliseconds) override { return WaitForSingleObject(handle, milliseconds); }
};

// The desktop's association for the file the Windows path maps to.
class CDesktopShellOpener : public IShellOpener {
 public:
  bool Open(QWidget*, const std::u16string& file) override {
    std::filesystem::path local;
    DWORD error = 0;
    if (!qn::TryMapWindowsPath(file, local, error)) return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(local.string())));
  }
};

}  // namespace

CAppServices CAppServices::Defaults() {
  CAppServices services;
  services.prompter = std::make_shared<CMessageBoxPrompter>();
  services.shellOpener = std::make_shared<CDesktopShellOpener>();
  return services;
}

std::shared_ptr<IClock> SystemClock() { return std::make_shared<CSystemClock>(); }
