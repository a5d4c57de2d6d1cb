// The identity a thread acts under: an account name ("DOMAIN\user") and the
// text form of its SID ("S-1-5-21-..."). Every access check in the platform
// asks Current(), which is the thread's impersonated identity while one is in
// force and the process identity otherwise.
#pragma once

#include <string>
#include <string_view>

namespace qn {

class ThreadIdentity {
 public:
  ThreadIdentity(std::u16string account, std::u16string sid);

  // The identity of `account` ("DOMAIN\user", or "user" in the machine's
  // domain) with the SID derived from its name, the same in every process.
  static ThreadIdentity FromAccount(std::u16string_view account);
  static std::u16string SidForAccount(std::u16string_view account);

  // The process identity: TARVEL_IDENTITY ("DOMAIN\user"), by default
  // "TARVEL\Administrator".
  static ThreadIdentity Process();

  // The identity the calling thread acts under now.
  static ThreadIdentity Current();
  static bool IsImpersonating();

  // Sets or ends the calling thread's impersonation. Prefer ImpersonationScope;
  // these are for the impersonation calls that start and end it apart.
  static void Impersonate(const ThreadIdentity& identity);
  static void Revert();

  const std::u16string& Account() const { return account_; }
  const std::u16string& Sid() const { return sid_; }

  bool operator==(const ThreadIdentity& other) const { return sid_ == other.sid_; }

 private:
  std::u16string account_;
  std::u16string sid_;
};

}  // namespace qn
