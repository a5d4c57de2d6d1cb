#include "BuiltinServices.h"

#include "NamingApi.h"
#include "OrgDatabase.h"
#include "StoreError.h"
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

// Whether the organisation of the machine root names this computer as one of
// its servers (the answer the Exchange services object gives).
bool IsExchangeServer() {
  char16_t name[256] = {};
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameNetBIOS, name, &size)) return false;
  try {
    const auto db = store::OrgDatabase::Open(store::OrgDatabase::DefaultPath());
    return db->FindServer(std::u16string_view(name, size)).has_value();
  } catch (const store::StoreError&) {
    return false;  // no organisation, or one that cannot be read
  }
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
