/*
 * Turns directory accounts into logon identities and answers account names with SIDs. LogonUserW
 * finds the account, checks its password and, for a service logon, its rights, then opens a token
 * on the identity LogonIdentity builds. Callers of another Unix user get an identity the same way,
 * through a finder registered while the program's static objects are initialised. Each call opens
 * the directory anew and turns a DirectoryError into its own kind of failure.
 */
#include "LogonApi.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "AccessToken.h"
#include "Directory.h"
#include "DirectoryError.h"
#include "LastError.h"
#include "NtSecApi.h"
#include "ThreadIdentity.h"
#include "UnixUserAccounts.h"
#include "WellKnownSids.h"
#include "WideString.h"

namespace {

// The group a logon of this kind puts the token in.
std::u16string_view LogonGroup(DWORD logonType) {
  // Other logon types never get here from LogonUserW, which refuses them first, so the default
  // stands for an interactive logon.
  switch (logonType) {
    case LOGON32_LOGON_NETWORK:
      return qn::sids::kNetwork;
    case LOGON32_LOGON_BATCH:
      return qn::sids::kBatch;
    case LOGON32_LOGON_SERVICE:
      return qn::sids::kService;
    default:
      return qn::sids::kInteractive;
  }
}

// The identity of a logon of `account`, in the group of its logon kind.
qn::ThreadIdentity LogonIdentity(const qn::Directory& directory, const qn::DirectoryAccount& account,
                                 std::u16string_view logonGroup) {
  // The SID is the one stored with the account, while administrator status is read from the
  // directory now. A later SetAdministrator therefore does not change an identity already built.
  const std::u16string sid = qn::SidToText(account.objectSid.data());
  std::vector<std::u16string> groups =
      qn::ThreadIdentity::BaseGroups(sid, directory.IsAdministrator(account.samAccountName));
  groups.emplace_back(logonGroup);
  return qn::ThreadIdentity(directory.Domain().netbiosName + u"\\" + account.samAccountName, sid, std::move(groups));
}

// A process of another Unix user calls as the account that names that user,
// as a person logged on at the machine.
std::optional<qn::ThreadIdentity> UnixUserAccount(std::u16string_view login) {
  // A directory that cannot be read counts as no mapping, so the caller gets no account and no
  // exception.
  try {
    const qn::Directory directory = qn::Directory::Open();
    const std::optional<qn::DirectoryAccount> account = directory.FindByUnixUser(login);
    if (!account) return std::nullopt;
    return LogonIdentity(directory, *account, qn::sids::kInteractive);
  } catch (const qn::DirectoryError&) {
    return std::nullopt;
  }
}

// Every process that loads the directory knows them.
[[maybe_unused]] const bool kUnixUserCallersKnown = (qn::KnowUnixUserCallers(), true);

}  // namespace

// Registers only the function; the directory is not opened until a caller has to be looked up.
void qn::KnowUnixUserCallers() { SetUnixUserAccountFinder(UnixUserAccount); }

BOOL LogonUserW(LPCWSTR lpszUsername, LPCWSTR lpszDomain, LPCWSTR lpszPassword, DWORD dwLogonType,
                DWORD dwLogonProvider, PHANDLE phToken) {
  // Cleared before anything is checked, so every failure leaves the caller a null handle.
  if (phToken != nullptr) *phToken = nullptr;
  if (lpszUsername == nullptr || lpszPassword == nullptr || phToken == nullptr ||
      dwLogonProvider != LOGON32_PROVIDER_DEFAULT ||
      (dwLogonType != LOGON32_LOGON_INTERACTIVE && dwLogonType != LOGON32_LOGON_NETWORK &&
       dwLogonType != LOGON32_LOGON_BATCH && dwLogonType != LOGON32_LOGON_SERVICE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    qn::Directory directory = qn::Directory::Open();
    // A real domain is put in front, so "TARVEL" and "jdoe" become "TARVEL\jdoe". With a null,
    // empty or "." domain the name stays as typed, which is what lets a user principal name
    // through.
    std::u16string name = lpszUsername;
    if (lpszDomain != nullptr && *lpszDomain != u'\0' && std::u16string_view(lpszDomain) != u".")
      name = std::u16string(lpszDomain) + u"\\" + name;
    std::optional<qn::DirectoryAccount> account = directory.FindByLogonName(name);
    // The password is checked for an unknown name too, so that both take as long.
    bool matches = directory.CheckPassword(account ? account->samAccountName : std::u16string(), lpszPassword);
    // One code for both cases, so the caller cannot tell an unknown name from a wrong password.
    if (!account || !matches) {
      SetLastError(ERROR_LOGON_FAILURE);
      return FALSE;
    }
    const std::u16string sid = qn::SidToText(account->objectSid.data());
    // A service logon needs the right to log on as a service, and no denial of it.
    if (dwLogonType == LOGON32_LOGON_SERVICE &&
        (!qn::AccountHasRight(sid, u"SeServiceLogonRight") || qn::AccountHasRight(sid, u"SeDenyServiceLogonRight"))) {
      // Reached only after the password has matched, so this code is answered only to someone who
      // knows it.
      SetLastError(ERROR_LOGON_TYPE_NOT_GRANTED);
      return FALSE;
    }
    *phToken = qn::AccessToken::Open(LogonIdentity(directory, *account, LogonGroup(dwLogonType)));
    return TRUE;
  } catch (const qn::DirectoryError&) {
    SetLastError(ERROR_NO_LOGON_SERVERS);
    return FALSE;
  }
}

BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                        LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName, SID_NAME_USE* peUse) {
  // An empty system name is accepted like a null one. The buffers may be null here, which the size
  // check below treats as a request for the sizes.
  if (lpAccountName == nullptr || cbSid == nullptr || cchReferencedDomainName == nullptr || peUse == nullptr ||
      (lpSystemName != nullptr && *lpSystemName != u'\0')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Declared outside the try block, so the answers are written from these copies after the
  // directory is closed.
  std::optional<qn::DirectoryAccount> account;
  qn::DomainInfo domain;
  try {
    qn::Directory directory = qn::Directory::Open();
    domain = directory.Domain();
    account = directory.FindByLogonName(lpAccountName);
  } catch (const qn::DirectoryError&) {
    SetLastError(ERROR_NO_LOGON_SERVERS);
    return FALSE;
  }
  if (!account) {
    SetLastError(ERROR_NONE_MAPPED);
    return FALSE;
  }
  DWORD sidBytes = static_cast<DWORD>(account->objectSid.size());
  // Counts the NUL going in but not coming out: "TARVEL" needs room for 7 characters and reports 6
  // on success.
  DWORD domainChars = static_cast<DWORD>(domain.netbiosName.size() + 1);
  // Both buffers are checked before either is written, so a failed call changes only the two
  // sizes, and one retry with them is enough.
  if (Sid == nullptr || *cbSid < sidBytes || ReferencedDomainName == nullptr ||
      *cchReferencedDomainName < domainChars) {
    *cbSid = sidBytes;
    *cchReferencedDomainName = domainChars;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(Sid, account->objectSid.data(), sidBytes);
  *cbSid = sidBytes;
  domain.netbiosName.copy(ReferencedDomainName, domain.netbiosName.size());
  // u16string::copy writes no NUL, so it is added here; domainChars has kept room for it.
  ReferencedDomainName[domain.netbiosName.size()] = u'\0';
  *cchReferencedDomainName = domainChars - 1;
  *peUse = SidTypeUser;
  return TRUE;
}
