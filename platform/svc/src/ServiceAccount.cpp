/*
 * Decides which accounts a service may run under and produces the identity for its process. The
 * fixed table of built-in accounts is consulted first, and a match needs neither directory nor
 * password. Other names are split into user and domain, then looked up in the directory or logged
 * on with LogonUserW.
 */
#include "ServiceAccount.h"

#include "AccessToken.h"
#include "Directory.h"
#include "DirectoryError.h"
#include "HandleTable.h"
#include "LastError.h"
#include "LogonApi.h"
#include "WellKnownSids.h"
#include "WideString.h"

namespace qn::svc {
namespace {

struct BuiltinAccount {
  std::u16string_view names[3];
  std::u16string_view account;  // as the identity names it
};

constexpr BuiltinAccount kBuiltinAccounts[] = {
    {{u"LocalSystem", u".\\LocalSystem", u"NT AUTHORITY\\SYSTEM"}, u"NT AUTHORITY\\SYSTEM"},
    {{u"NT AUTHORITY\\LocalService", u"NT AUTHORITY\\LOCAL SERVICE", u""}, u"NT AUTHORITY\\LOCAL SERVICE"},
    {{u"NT AUTHORITY\\NetworkService", u"NT AUTHORITY\\NETWORK SERVICE", u""}, u"NT AUTHORITY\\NETWORK SERVICE"},
};

// Unused name slots are skipped, so an empty account name matches no entry.
const BuiltinAccount* FindBuiltin(std::u16string_view account) {
  for (const BuiltinAccount& builtin : kBuiltinAccounts)
    for (std::u16string_view name : builtin.names)
      if (!name.empty() && EqualsIgnoreCase(name, account)) return &builtin;
  return nullptr;
}

// The user and domain LogonUserW takes for an account name.
void SplitAccount(std::u16string_view account, std::u16string& user, std::u16string& domain) {
  const size_t slash = account.find(u'\\');
  if (slash == std::u16string_view::npos) {
    user = std::u16string(account);
    domain.clear();
    return;
  }
  domain = std::u16string(account.substr(0, slash));
  user = std::u16string(account.substr(slash + 1));
}

}  // namespace

// Compares with the first table entry by address, so LocalSystem must stay first.
bool IsLocalSystem(std::u16string_view account) { return FindBuiltin(account) == &kBuiltinAccounts[0]; }

bool IsBuiltinAccount(std::u16string_view account) { return FindBuiltin(account) != nullptr; }

bool AccountExists(std::u16string_view account) {
  if (IsBuiltinAccount(account)) return true;
  std::u16string user, domain;
  SplitAccount(account, user, domain);
  try {
    const Directory directory = Directory::Open();
    // The "." prefix is no part of a directory name, so the bare user is looked up; other forms go
    // in as written.
    if (domain == u".") return directory.FindBySamAccountName(user).has_value();
    return directory.FindByLogonName(account).has_value();
  } catch (const DirectoryError&) {
    // A directory that fails with a DirectoryError gives the same answer as an unknown account.
    return false;
  }
}

// `identity` is assigned only on success; the password is ignored for a built-in account.
DWORD LogOnService(std::u16string_view account, const std::u16string& password, ThreadIdentity& identity) {
  if (const BuiltinAccount* builtin = FindBuiltin(account)) {
    const ThreadIdentity base = ThreadIdentity::FromAccount(builtin->account);
    std::vector<std::u16string> groups = base.Groups();
    groups.emplace_back(sids::kService);
    identity = ThreadIdentity(base.Account(), base.Sid(), std::move(groups));
    return ERROR_SUCCESS;
  }
  std::u16string user, domain;
  SplitAccount(account, user, domain);
  HANDLE token = nullptr;
  if (!LogonUserW(user.c_str(), domain.empty() ? nullptr : domain.c_str(), password.c_str(), LOGON32_LOGON_SERVICE,
                  LOGON32_PROVIDER_DEFAULT, &token))
    return GetLastError();
  // The identity is taken while the handle is still open, since the token is reached through it.
  identity = HandleTable::Instance().LookupAs<AccessToken>(token)->Identity();
  CloseHandle(token);
  return ERROR_SUCCESS;
}

}  // namespace qn::svc
