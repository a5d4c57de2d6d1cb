// Stands in for the service executable's "/Service" in the connection tests.
// HKLM\SOFTWARE\QnTest\Installer steers it:
//   Image (REG_SZ): registers the service QnTarv with that image, LocalSystem
//   ExitCode (DWORD): the exit code, after the registration when it is 0
//   Hold (DWORD 1): waits, at most a minute, until the test sets Release, and
//   sets Released when it is about to exit
// and it counts its runs in Runs.
#include <chrono>
#include <string>
#include <thread>

#include "ProcessApi.h"
#include "Registry.h"
#include "WinSvc.h"

namespace {

constexpr char16_t kSteering[] = u"SOFTWARE\\QnTest\\Installer";

DWORD Parameter(const char16_t* name) {
  DWORD value = 0, size = sizeof value;
  RegGetValueW(HKEY_LOCAL_MACHINE, kSteering, name, RRF_RT_REG_DWORD, nullptr, &value, &size);
  return value;
}

void SetParameter(const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSteering, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegCloseKey(key);
}

void CountRun() { SetParameter(u"Runs", Parameter(u"Runs") + 1); }

DWORD Register() {
  char16_t image[260] = {};
  DWORD size = sizeof image;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, kSteering, u"Image", RRF_RT_REG_SZ, nullptr, image, &size) != ERROR_SUCCESS)
    return ERROR_FILE_NOT_FOUND;
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return 1;
  const std::u16string quoted = u"\"" + std::u16string(image) + u"\"";
  const SC_HANDLE service =
      CreateServiceW(manager, u"QnTarv", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, quoted.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  const DWORD result = service != nullptr ? 0 : 1;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

}  // namespace

int main() {
  CountRun();
  if (std::u16string(GetCommandLineW()) != u"/Service") ExitProcess(ERROR_INVALID_PARAMETER);
  // Read first: a held run must not register once the test has moved on.
  const DWORD exitCode = Parameter(u"ExitCode");
  if (Parameter(u"Hold")) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!Parameter(u"Release") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetParameter(u"Released", 1);
  }
  ExitProcess(exitCode != 0 ? exitCode : Register());
}
