#include "AppServices.h"

#include "CMessageBoxPrompter.h"
#include "SynchApi.h"
#include "ThreadApi.h"

namespace {

class CSystemClock : public IClock {
 public:
  ULONGLONG TickCount() override { return GetTickCount64(); }
  void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
  DWORD Wait(HANDLE handle, DWORD milliseconds) override { return WaitForSingleObject(handle, milliseconds); }
};

}  // namespace

CAppServices CAppServices::Defaults() {
  CAppServices services;
  services.prompter = std::make_shared<CMessageBoxPrompter>();
  return services;
}

std::shared_ptr<IClock> SystemClock() { return std::make_shared<CSystemClock>(); }
