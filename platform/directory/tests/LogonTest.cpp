#include <gtest/gtest.h>

#include <string>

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
    HANDLE token = INVALID_HANDLE_VALUE;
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
  EXPECT_FALSE(LogonUserW(u"jdoe", nullptr, u"S3cret!pass", LOGON32_LOGON_SERVICE, 3, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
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
  EXPECT_EQ(sidSize, 28u);
  EXPECT_EQ(domainSize, 5u);
  ASSERT_TRUE(LookupAccountNameW(nullptr, u"CORP\\jdoe", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(qn::SidToText(sid), ThreadIdentity::SidForAccount(u"CORP\\jdoe"));
  EXPECT_EQ(std::u16string(domain), u"CORP");
  EXPECT_EQ(domainSize, 4u);
  EXPECT_EQ(use, SidTypeUser);
  sidSize = sizeof(sid);
  domainSize = 16;
  EXPECT_FALSE(LookupAccountNameW(nullptr, u"CORP\\nobody", sid, &sidSize, domain, &domainSize, &use));
  EXPECT_EQ(GetLastError(), ERROR_NONE_MAPPED);
}
