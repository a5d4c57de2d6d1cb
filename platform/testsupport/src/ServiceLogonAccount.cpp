/*
 * Adds an account to the directory, then looks it up again for its SID, which the LSA call needs
 * to grant the logon right.
 */
#include "ServiceLogonAccount.h"

#include <gtest/gtest.h>

#include <vector>

#include "Directory.h"
#include "NtSecApi.h"

namespace qn::test {

void AddServiceLogonAccount(const std::u16string& samAccountName, const std::u16string& password, bool logonRight,
                            const std::u16string& mail) {
  Directory::Open().AddAccount({.samAccountName = samAccountName, .mail = mail}, password);
  if (!logonRight) return;
  std::vector<BYTE> sid = Directory::Open().FindBySamAccountName(samAccountName)->objectSid;
  LSA_OBJECT_ATTRIBUTES attributes{};
  LSA_HANDLE policy = nullptr;
  // A failed assertion leaves the function here, so the policy handle is open in all that follows.
  ASSERT_EQ(STATUS_SUCCESS, LsaOpenPolicy(nullptr, &attributes, POLICY_LOOKUP_NAMES | POLICY_CREATE_ACCOUNT, &policy));
  std::u16string name = u"SeServiceLogonRight";
  // Lengths are in bytes: the 19 characters give a Length of 38 and, with the terminator, a
  // MaximumLength of 40.
  LSA_UNICODE_STRING right{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2 + 2), name.data()};
  EXPECT_EQ(STATUS_SUCCESS, LsaAddAccountRights(policy, sid.data(), &right, 1));
  LsaClose(policy);
}

}  // namespace qn::test
