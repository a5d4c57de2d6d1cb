/*
 * Answers questions about a fixed table of services, building each record in memory instead of
 * reading a stored one. Lookup by name and listing both walk the table, and for an entry flagged
 * `exchange` they first ask a registered callback about this computer's NetBIOS name. That
 * callback sits in one mutex-guarded slot shared by the process and filled through
 * SetOrganisationServerQuestion. It must be set before a flagged entry is reached, or the call
 * throws.
 */
#include "BuiltinServices.h"

#include <string>
#include <utility>

#include "Error.h"
#include "Immortal.h"
#include "NamingApi.h"
#include "QnMutex.h"
#include "ServiceManager.h"
#include "WideString.h"
#include "WinSvc.h"

namespace qn::svc {
namespace {

struct Builtin {
  std::u16string_view name;
  std::u16string_view displayName;
  std::u16string_view imagePath;
  // Present only if IsExchangeServer() says so; entries with false are answered without asking the
  // store.
  bool exchange;
};

constexpr Builtin kBuiltins[] = {
    {u"RPCSS", u"Remote Procedure Call (RPC)", u"C:\\Windows\\system32\\svchost.exe -k rpcss", false},
    {u"SamSS", u"Security Accounts Manager", u"C:\\Windows\\system32\\lsass.exe", false},
    {u"MSExchangeIS", u"Microsoft Exchange Information Store", u"\"C:\\Program Files\\Exchsrvr\\bin\\store.exe\"",
     true},
};

// The store's answer whether a computer is one of the organisation's servers,
// registered by the store's library when it is loaded.
class OrganisationServerQuestions {
 public:
  static OrganisationServerQuestions& Instance() { return ImmortalInstance<OrganisationServerQuestions>(); }

  // Answers the question that was set before, so a caller can put it back. Setting null makes
  // IsServer throw again.
  OrganisationServerQuestion Set(OrganisationServerQuestion question) {
    qn::MutexScope lock(m_mutex);
    return std::exchange(m_question, question);
  }

  // Throws when no store is loaded: that is no answer, not "no server".
  bool IsServer(std::u16string_view computerName) const {
    OrganisationServerQuestion question = nullptr;
    {
      // Only the pointer is copied under the lock. The question runs after its release, so a slow
      // one does not block Set, and one that calls Set does not deadlock.
      qn::MutexScope lock(m_mutex);
      question = m_question;
    }
    if (!question)
      throw Error(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
                  "the organisation store is not loaded in this process (a program that uses the service manager "
                  "links libqn_store.so): whether this computer is an Exchange server cannot be told");
    return question(computerName);
  }

 private:
  mutable qn::Mutex m_mutex;
  OrganisationServerQuestion m_question QN_GUARDED_BY(m_mutex) = nullptr;
};

// Whether the organisation of the machine root names this computer as one of
// its servers (the answer the Exchange services object gives).
bool IsExchangeServer() {
  char16_t name[256] = {};
  // Goes in as the buffer's capacity and comes back as the name's length without its terminator,
  // which is the length the view below needs.
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNameNetBIOS, name, &size)) return false;
  return OrganisationServerQuestions::Instance().IsServer(std::u16string_view(name, size));
}

// The name takes the table's spelling, not the caller's: a lookup of "rpcss" gives a record named
// "RPCSS".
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

// One flagged entry is enough for the whole listing to throw when no store is loaded; no partial
// list is returned.
std::vector<std::u16string> BuiltinServiceNames() {
  std::vector<std::u16string> names;
  for (const Builtin& builtin : kBuiltins)
    if (!builtin.exchange || IsExchangeServer()) names.emplace_back(builtin.name);
  return names;
}

}  // namespace qn::svc

namespace qn {

OrganisationServerQuestion SetOrganisationServerQuestion(OrganisationServerQuestion question) {
  return svc::OrganisationServerQuestions::Instance().Set(question);
}

}  // namespace qn
