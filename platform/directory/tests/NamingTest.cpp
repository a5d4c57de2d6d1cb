/*
 * Checks the names reported for the user, the computer and the domain controller. User names
 * follow the identity impersonated on the thread, so those tests hold an ImpersonationScope around
 * the call; computer and controller names come from the fixture's domain. The user and computer
 * calls share a size protocol: a buffer that is too small yields ERROR_MORE_DATA and the length
 * with the NUL, success yields the length without it.
 */
#include <gtest/gtest.h>

#include <string>

#include "AccessToken.h"
#include "DirectoryFixture.h"
#include "ImpersonationScope.h"
#include "LastError.h"
#include "NamingApi.h"
#include "ThreadIdentity.h"
#include "WideString.h"

using qn::ThreadIdentity;

namespace {

class NamingTest : public DirectoryFixture {};

// Folds success and failure into one string so that a table column can expect either: a call
// failing with code 1332 gives "error 1332". The size check runs on success only, where the count
// leaves out the NUL.
std::u16string UserNameEx(EXTENDED_NAME_FORMAT format) {
  char16_t buffer[260];
  ULONG size = 260;
  if (!GetUserNameExW(format, buffer, &size)) return u"error " + qn::ToUtf16(std::to_string(GetLastError()));
  EXPECT_EQ(size, std::char_traits<char16_t>::length(buffer));
  return buffer;
}

}  // namespace

// The SAM form needs only the identity itself, so it works for an account the directory lacks. The
// display, DN and UPN forms need a directory entry and otherwise fail with 1332
// (ERROR_NONE_MAPPED). The canonical form answers 50 (ERROR_NOT_SUPPORTED) for both identities.
TEST_F(NamingTest, UserNameFormatsFollowTheImpersonatedIdentity) {
  struct Case {
    EXTENDED_NAME_FORMAT format;
    std::u16string asJdoe;
    std::u16string asUnknown;  // an identity the directory does not hold
  } cases[] = {
      {NameSamCompatible, u"CORP\\jdoe", u"CORP\\ghost"},
      {NameDisplay, u"John Doe", u"error 1332"},
      {NameFullyQualifiedDN, u"CN=John Doe,CN=Users,DC=corp,DC=example", u"error 1332"},
      {NameUserPrincipal, u"jdoe@corp.example", u"error 1332"},
      {NameCanonical, u"error 50", u"error 50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    {
      // The identity's own spelling of the name does not matter.
      qn::ImpersonationScope scope(ThreadIdentity::FromAccount(u"corp\\JDOE"));
      EXPECT_EQ(UserNameEx(c.format), c.asJdoe);
    }
    {
      // A separate block ends the first scope before this one begins, so the two identities are
      // not nested.
      qn::ImpersonationScope scope(ThreadIdentity::FromAccount(u"CORP\\ghost"));
      EXPECT_EQ(UserNameEx(c.format), c.asUnknown);
    }
  }
  // Without impersonation: the process identity (TARVEL\Administrator, no account here).
  EXPECT_EQ(UserNameEx(NameSamCompatible), u"TARVEL\\Administrator");
}

TEST_F(NamingTest, BufferProtocolAnswersTheSizeNeeded) {
  qn::ImpersonationScope scope(ThreadIdentity::FromAccount(u"CORP\\jdoe"));
  const std::u16string expected = u"CORP\\jdoe";
  ULONG size = 0;
  EXPECT_FALSE(GetUserNameExW(NameSamCompatible, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  // "CORP\jdoe" has 9 characters, so 10 are asked for.
  EXPECT_EQ(size, expected.size() + 1);
  char16_t buffer[16];
  size = static_cast<ULONG>(expected.size());  // one short: no room for the NUL
  EXPECT_FALSE(GetUserNameExW(NameSamCompatible, buffer, &size));
  EXPECT_EQ(size, expected.size() + 1);
  // Uses the size the failed call just wrote, 10, which is exactly enough; success then lowers it
  // to 9.
  EXPECT_TRUE(GetUserNameExW(NameSamCompatible, buffer, &size));
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(std::u16string(buffer), expected);
  EXPECT_FALSE(GetUserNameExW(NameSamCompatible, buffer, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(NamingTest, ComputerNamesComeFromTheDomain) {
  struct Case {
    COMPUTER_NAME_FORMAT format;
    std::u16string expected;
  } cases[] = {{ComputerNameNetBIOS, u"MAILHOST"},
               {ComputerNameDnsHostname, u"mailhost"},
               {ComputerNameDnsDomain, u"corp.example"},
               {ComputerNameDnsFullyQualified, u"mailhost.corp.example"},
               {ComputerNamePhysicalDnsFullyQualified, u"mailhost.corp.example"}};
  for (const auto& c : cases) {
    DWORD size = 0;
    // The sizing call: "mailhost" reports 9 here and 8 once it has been copied.
    EXPECT_FALSE(GetComputerNameExW(c.format, nullptr, &size));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(size, c.expected.size() + 1);
    char16_t buffer[64];
    size = 64;
    ASSERT_TRUE(GetComputerNameExW(c.format, buffer, &size));
    EXPECT_EQ(size, c.expected.size());
    EXPECT_EQ(std::u16string(buffer), c.expected);
  }
  DWORD size = 64;
  char16_t buffer[64];
  // The buffer is large enough, so only the format value, one past the last defined format, can
  // cause the refusal.
  EXPECT_FALSE(GetComputerNameExW(static_cast<COMPUTER_NAME_FORMAT>(8), buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A null domain means this one, and a flat name in the request still gets DNS names back unless
// DS_RETURN_FLAT_NAME is set. That flag changes the domain and controller names but not the forest
// name. Asking for flat and DNS names together is contradictory and gives ERROR_INVALID_FLAGS.
TEST_F(NamingTest, DomainControllerLocatorAnswersThisDomain) {
  struct Case {
    const char16_t* domain;
    ULONG flags;
    DWORD expected;
    std::u16string domainName, controllerName;
  } cases[] = {
      {nullptr, DS_FORCE_REDISCOVERY, ERROR_SUCCESS, u"corp.example", u"\\\\mailhost.corp.example"},
      {u"CORP", 0, ERROR_SUCCESS, u"corp.example", u"\\\\mailhost.corp.example"},
      {u"Corp.Example", DS_RETURN_FLAT_NAME, ERROR_SUCCESS, u"CORP", u"\\\\MAILHOST"},
      {u"other.example", 0, ERROR_NO_SUCH_DOMAIN, u"", u""},
      {nullptr, DS_RETURN_FLAT_NAME | DS_RETURN_DNS_NAME, ERROR_INVALID_FLAGS, u"", u""},
  };
  for (const auto& c : cases) {
    PDOMAIN_CONTROLLER_INFOW info = nullptr;
    ASSERT_EQ(DsGetDcNameW(nullptr, c.domain, nullptr, nullptr, c.flags, &info), c.expected);
    if (c.expected != ERROR_SUCCESS) {
      EXPECT_EQ(info, nullptr);
      continue;
    }
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::u16string(info->DomainName), c.domainName);
    EXPECT_EQ(std::u16string(info->DomainControllerName), c.controllerName);
    EXPECT_EQ(std::u16string(info->DnsForestName), u"corp.example");
    // The strings compared above live in the returned buffer, so it is freed only after the last
    // of them is read.
    EXPECT_EQ(NetApiBufferFree(info), ERROR_SUCCESS);
  }
}
