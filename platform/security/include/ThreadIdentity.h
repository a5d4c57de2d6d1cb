// The identity a thread acts under: an account name ("DOMAIN\user"), the text
// form of its SID ("S-1-5-21-...") and the SIDs of the groups it belongs to.
// Every access check in the platform asks Current(), which is the thread's
// impersonated identity while one is in force and the process identity
// otherwise.
//
// Groups: every identity is in Everyone, Authenticated Users and Users; SYSTEM
// and the domain's Administrator (and accounts the directory marks as
// administrators, added by the logon) in BUILTIN\Administrators; a program a
// person starts is INTERACTIVE, a process the service manager starts SERVICE.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qn {

class ThreadIdentity {
 public:
  // The account's base groups (see above, without the logon kind's group).
  ThreadIdentity(std::u16string account, std::u16string sid);
  ThreadIdentity(std::u16string account, std::u16string sid, std::vector<std::u16string> groups);

  // The identity of `account` ("DOMAIN\user", or "user" in the machine's
  // domain) with the SID derived from its name, the same in every process,
  // and its base groups.
  static ThreadIdentity FromAccount(std::u16string_view account);
  static std::u16string SidForAccount(std::u16string_view account);
  // Everyone, Authenticated Users, Users, and Administrators when asked or
  // when the SID is SYSTEM's or the domain Administrator's.
  static std::vector<std::u16string> BaseGroups(std::u16string_view sid, bool administrator);

  // The identity a process was started with: `account` as TARVEL_IDENTITY
  // names it (empty: "TARVEL\Administrator") and `groups` as TARVEL_GROUPS
  // lists them (SIDs separated by ';'); without a list, a person started it:
  // the base groups and INTERACTIVE.
  static ThreadIdentity FromProcessEnvironment(std::u16string_view account, const std::u16string* groups);
  // The process identity, from this process's environment.
  static ThreadIdentity Process();

  // The identity the calling thread acts under now.
  static ThreadIdentity Current();
  static bool IsImpersonating();

  // Sets or ends the calling thread's impersonation. Prefer ImpersonationScope;
  // these are for the impersonation calls that start and end it apart.
  static void Impersonate(const ThreadIdentity& identity);
  static void Revert();

  const std::u16string& Account() const { return m_account; }
  const std::u16string& Sid() const { return m_sid; }
  const std::vector<std::u16string>& Groups() const { return m_groups; }
  // The groups as TARVEL_GROUPS lists them.
  std::u16string GroupsText() const;

  // The identity's own SID or one of its groups.
  bool IsMember(std::u16string_view sid) const;
  // SYSTEM or a member of BUILTIN\Administrators.
  bool IsAdministrator() const;

  bool operator==(const ThreadIdentity& other) const { return m_sid == other.m_sid; }

 private:
  std::u16string m_account;
  std::u16string m_sid;
  std::vector<std::u16string> m_groups;
};

}  // namespace qn
