/*
 * Logs an account on and puts its token on the calling thread. The constructors differ only in
 * where domain, name and password come from; Impersonate then either leaves a token held and in
 * force or throws with neither. Impersonation belongs to a thread, so the object must be destroyed
 * on the thread that made it.
 */
#include "CImpersonator.h"

#include "CAtlException.h"
#include "CSettingsHolder.h"
#include "CTarvSettings.h"
#include "HandleTable.h"
#include "LastError.h"
#include "LogonApi.h"
#include "NamingApi.h"
#include "TokenApi.h"

namespace {

std::u16string ComputersDomain() {
  PDOMAIN_CONTROLLER_INFOW info = nullptr;
  // Without a domain name the call looks for a controller of the computer's own domain, and the
  // flag makes it ignore cached answers.
  const DWORD error = DsGetDcNameW(nullptr, nullptr, nullptr, nullptr, DS_FORCE_REDISCOVERY, &info);
  if (error != ERROR_SUCCESS) AtlThrow(HRESULT_FROM_WIN32(error));
  std::u16string domain = info->DomainName != nullptr ? info->DomainName : u"";
  NetApiBufferFree(info);
  return domain;
}

}  // namespace

CImpersonator::CImpersonator(const CSettingsHolder& holder) {
  if (holder.Settings == nullptr) AtlThrow(E_UNEXPECTED);
  // The account logs on in the domain the service logs on in.
  const std::u16string& domain = holder.Settings->SAMDomain;
  Impersonate(domain.empty() ? ComputersDomain() : domain, holder.Settings->sAMAccount, holder.Settings->Password());
}

CImpersonator::CImpersonator(const std::u16string& userName, const std::u16string& password) {
  Impersonate(ComputersDomain(), userName, password);
}

CImpersonator::CImpersonator(const std::u16string& domain, const std::u16string& userName,
                             const std::u16string& password) {
  Impersonate(domain, userName, password);
}

CImpersonator::~CImpersonator() {
  if (m_token == nullptr) return;
  RevertToSelf();
  CloseHandle(m_token);
}

void CImpersonator::Impersonate(const std::u16string& domain, const std::u16string& userName,
                                const std::u16string& password) {
  // This logon type needs the account to have the right to log on as a service.
  if (!LogonUserW(userName.c_str(), domain.c_str(), password.c_str(), LOGON32_LOGON_SERVICE, LOGON32_PROVIDER_DEFAULT,
                  &m_token)) {
    m_token = nullptr;
    AtlThrow(HRESULT_FROM_WIN32(GetLastError()));
  }
  if (!ImpersonateLoggedOnUser(m_token)) {
    // Saved first, because CloseHandle may overwrite the last error.
    const DWORD error = GetLastError();
    // The destructor does not run when a constructor throws, so the token is closed here.
    CloseHandle(m_token);
    m_token = nullptr;
    AtlThrow(HRESULT_FROM_WIN32(error));
  }
}
