#include "BuiltinServices.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include "Immortal.h"
#include "NamingApi.h"
#include "WideString.h"
#include "WinSvc.h"

namespace qn::svc {
namespace {

struct Builtin {
  std::u16string_view name;
  std::u16string_view displayName;
  std::u16string_view imagePath;
  bool exchange;
};

constexpr Builtin kBuiltins[] = {
    {u"RPCSS", u"Remote Procedure Call (RPC)", u"C:\\Windows\\system32\\svchost.exe -k rpcss", false},
    {u"SamSS", u"Security Accounts Manager", u"C:\\Windows\\system32\\lsass.exe", false},
    {u"MSExchangeIS", u"Microsoft Exchange Information Store", u"\"C:\\Program Files\\Exchsrvr\\bin\\store.exe\"",
     true},
};

// The store's answer whether a computer is one of the organisation's servers
// (QnIsOrganisationServer). The store stands above the manager, so its
// library is loaded from beside this one rather than linked; without it there
// is no organisation, and no server.
class OrganisationServerQuestion {
 public:
  static OrganisationServerQuestion& Instance() { return ImmortalInstance<OrganisationServerQuestion>(); }

  OrganisationServerQuestion() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&BuiltinServiceNames), &info) || !info.dli_fname) return;
    const std::filesystem::path library = std::filesystem::path(info.dli_fname).parent_path() / "libqn_store.so";
    // Never closed: the answer may be asked for until the process ends.
    void* const module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module) m_ask = reinterpret_cast<int (*)(const char16_t*)>(dlsym(module, "QnIsOrganisationServer"));
  }

  bool IsServer(const std::u16string& computerName) const { return m_ask && m_ask(computerName.c_str()) != 0; }

 private:
  int (*m_ask)(const char16_t*) = nullptr;
};

// Whether the organisation of the machine root names this computer as one of
// its servers (the answer the Exchange services object gives).
bool IsExchangeServer() {
  char16_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameNetBIOS, name, &size)) return false;
  return OrganisationServerQuestion::Instance().IsServer(std::u16string(name, size));
}

ServiceRecord RecordOf(const Builtin& builtin) {
  ServiceRecord record;
  record.name = std::u16string(builtin.name);
  record.type = SERVICE_WIN32_SHARE_PROCESS;
  record.start = SERVICE_AUTO_START;
  record.errorControl = SERVICE_ERROR_NORMAL;
  record.imagePath = std::u16string(builtin.imagePath);
  record.displayName = std::u16string(builtin.displayName);
  record.objectName = u"LocalSystem";
  return record;
}

}  // namespace

std::optional<ServiceRecord> BuiltinService(std::u16string_view name) {
  for (const Builtin& builtin : kBuiltins) {
    if (!EqualsIgnoreCase(builtin.name, name)) continue;
    if (builtin.exchange && !IsExchangeServer()) return std::nullopt;
    return RecordOf(builtin);
  }
  return std::nullopt;
}

std::vector<std::u16string> BuiltinServiceNames() {
  std::vector<std::u16string> names;
  for (const Builtin& builtin : kBuiltins)
    if (!builtin.exchange || IsExchangeServer()) names.emplace_back(builtin.name);
  return names;
}

}  // namespace qn::svc
