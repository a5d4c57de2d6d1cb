/*
 * Checks password logon against the fixture's directory: which user, domain and password
 * combinations yield a token, how rights and group membership shape the result, and how an account
 * name becomes a SID. A logon test gets a token from LogonUserW, may impersonate it, reads the
 * outcome through ThreadIdentity, then reverts and closes the handle. Impersonation is state of
 * the thread that later calls see, so the revert must come before anything that expects the
 * process identity.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DirectoryFixture.h"
#include "HandleTable.h"
#include "LastError.h"
#include "LogonApi.h"
#include "NamingApi.h"
#include "Sddl.h"
#include "SecurityBase.h"
#include "ThreadIdentity.h"
#include "TokenApi.h"
#include "WideString.h"

using qn::ThreadIdentity;

namespace {

class LogonTest : public DirectoryFixture {};

}  // namespace

// User and domain match without case and in flat, DNS or user@domain form, while the password is
// case-sensitive: "s3cret!pass" is refused. A wrong or empty password, an unknown user and an
// unknown domain share ERROR_LOGON_FAILURE, so the code does not tell a caller which part was
// wrong.
TEST_F(LogonTest, RightPasswordLogsOnAndWrongOnesFailAlike) {
  struct Case {
    const char16_t* user;
    const char16_t* domain;
    const char16_t* password;
    DWORD logonType;
    DWORD expected;  // ERROR_SUCCESS: logged on
  } cases[] = {
      {u"jdoe", u"corp.example", u"S3cret!pass", LOGON32_LOGON_SERVICE, ERROR_SUCCESS},
      {u"JDOE", u"CORP", u"S3cret!pass", LOGON32_LOGON_INTERACTIVE, ERROR_SUCCESS},
      {u"jdoe@corp.example", nullptr, u"S3cret!pass", LOGON32_LOGON_NETWORK, ERROR_SUCCESS},
      {u"svc-tarvel", u".", u"Svc\u00e9pw", LOGON32_LOGON_SERVICE, ERROR_SUCCESS},
      {u"jdoe", u"corp.example", u"s3cret!pass", LOGON32_LOGON_SERVICE, ERROR_LOGON_FAILURE},
      {u"jdoe", u"corp.example", u"", LOGON32_LOGON_SERVICE, ERROR_LOGON_FAILURE},
      {u"nobody", u"corp.example", u"S3cret!pass", LOGON32_LOGON_SERVICE, ERROR_LOGON_FAILURE},
      {u"jdoe", u"OTHER", u"S3cret!pass", LOGON32_LOGON_SERVICE, ERROR_LOGON_FAILURE},
      {u"jdoe", u"corp.example", u"S3cret!pass", 99, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qn::ToUtf8(c.user) + " / " + qn::ToUtf8(c.password));
    // Starts as a non-null value, so the nullptr check on the failure path proves that a refused
    // logon writes the output.
    HANDLE token = INVALID_HANDLE_VALUE;
    // Clears the code left by the previous case, which could otherwise satisfy the comparison
    // below.
    SetLastError(0);
    BOOL ok = LogonUserW(c.user, c.domain, c.password, c.logonType, LOGON32_PROVIDER_DEFAULT, &token);
    if (c.expected != ERROR_SUCCESS) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), c.expected);
      EXPECT_EQ(token, nullptr);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_TRUE(CloseHandle(token));
  }
  HANDLE token;
  // A correct user and password do not help when the provider argument is 3 and the domain is
  // null.
  EXPECT_FALSE(LogonUserW(u"jdoe", nullptr, u"S3cret!pass", LOGON32_LOGON_SERVICE, 3, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(LogonTest, AServiceLogonNeedsTheRightAndATokenCarriesItsGroups) {
  // The groups of the logon's identity, or the logon's error.
  auto logon = [](DWORD type, std::vector<std::u16string>& groups) -> DWORD {
    HANDLE token = nullptr;
    if (!LogonUserW(u"jdoe", u"CORP", u"S3cret!pass", type, LOGON32_PROVIDER_DEFAULT, &token)) return GetLastError();
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot compile in a
    // lambda that returns DWORD.
    EXPECT_TRUE(ImpersonateLoggedOnUser(token));
    // Has to be read before RevertToSelf, after which Current() answers the process identity
    // again.
    groups = ThreadIdentity::Current().Groups();
    RevertToSelf();
    CloseHandle(token);
    return ERROR_SUCCESS;
  };
  std::vector<std::u16string> groups;
  ASSERT_EQ(ERROR_SUCCESS, logon(LOGON32_LOGON_SERVICE, groups));
  // The comparison includes order. The last entry follows the logon type: S-1-5-6 for a service
  // logon, S-1-5-4 for the interactive one below.
  EXPECT_EQ((std::vector<std::u16string>{u"S-1-1-0", u"S-1-5-11", u"S-1-5-32-545", u"S-1-5-6"}), groups);

  SetRight(u"jdoe", u"SeServiceLogonRight", false);
  EXPECT_EQ(ERROR_LOGON_TYPE_NOT_GRANTED, logon(LOGON32_LOGON_SERVICE, groups));
  qn::Directory::Open().SetAdministrator(u"JDoe", true);
  // The interactive logon succeeds although the service right is still withdrawn, so that right is
  // checked by logon type. Administrator membership adds S-1-5-32-544 ahead of the logon type's
  // SID.
  ASSERT_EQ(ERROR_SUCCESS, logon(LOGON32_LOGON_INTERACTIVE, groups));
  EXPECT_EQ((std::vector<std::u16string>{u"S-1-1-0", u"S-1-5-11", u"S-1-5-32-545", u"S-1-5-32-544", u"S-1-5-4"}),
            groups);
  qn::Directory::Open().SetAdministrator(u"jdoe", false);
  SetRight(u"jdoe", u"SeServiceLogonRight", true);
  // The account now holds both the granting and the denying right, and the denial wins; removing
  // it is enough to log on again.
  SetRight(u"jdoe", u"SeDenyServiceLogonRight", true);
  EXPECT_EQ(ERROR_LOGON_TYPE_NOT_GRANTED, logon(LOGON32_LOGON_SERVICE, groups));
  SetRight(u"jdoe", u"SeDenyServiceLogonRight", false);
  EXPECT_EQ(ERROR_SUCCESS, logon(LOGON32_LOGON_SERVICE, groups));
}

TEST_F(LogonTest, TheTokenImpersonatesUntilRevert) {
  HANDLE token = nullptr;
  ASSERT_TRUE(
      LogonUserW(u"jdoe", u"corp.example", u"S3cret!pass", LOGON32_LOGON_SERVICE, LOGON32_PROVIDER_DEFAULT, &token));
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(ThreadIdentity::Current().Account(), u"CORP\\jdoe");
  EXPECT_EQ(ThreadIdentity::Current().Sid(), ThreadIdentity::SidForAccount(u"CORP\\jdoe"));
  char16_t name[64];
  ULONG size = 64;
  ASSERT_TRUE(GetUserNameExW(NameDisplay, name, &size));
  EXPECT_EQ(std::u16string(name), u"John Doe");
  EXPECT_TRUE(RevertToSelf());
  EXPECT_EQ(ThreadIdentity::Current().Account(), u"TARVEL\\Administrator");
  EXPECT_TRUE(CloseHandle(token));
  // CloseHandle leaves the variable's value as it was, so this passes a stale handle.
  EXPECT_FALSE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(LogonTest, LookupAccountNameAnswersTheDirectorySid) {
  BYTE sid[SECURITY_MAX_SID_SIZE];
  DWORD sidSize = 0, domainSize = 0;
  char16_t domain[16];
  SID_NAME_USE use;
  EXPECT_FALSE(LookupAccountNameW(nullptr, u"CORP\\jdoe", nullptr, &sidSize, nullptr, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // A SID has 8 fixed bytes and 4 for each subauthority: 8 + 5 * 4 = 28. The domain size counts
  // the NUL here, 4 + 1 = 5, but not after success, where it is 4.
  EXPECT_EQ(sidSize, 28u);
  EXPECT_EQ(domainSize, 5u);
  ASSERT_TRUE(LookupAccountNameW(nullptr, u"CORP\\jdoe", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(qn::SidToText(sid), ThreadIdentity::SidForAccount(u"CORP\\jdoe"));
  EXPECT_EQ(std::u16string(domain), u"CORP");
  EXPECT_EQ(domainSize, 4u);
  EXPECT_EQ(use, SidTypeUser);
  // The successful call left domainSize at 4, too small for "CORP" and its NUL. Resetting both
  // sizes leaves the unknown name as the only reason to fail.
  sidSize = sizeof(sid);
  domainSize = 16;
  EXPECT_FALSE(LookupAccountNameW(nullptr, u"CORP\\nobody", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
}
