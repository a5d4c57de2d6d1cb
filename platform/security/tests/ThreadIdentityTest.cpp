/*
 * Checks which account a thread acts as: the process identity taken from an environment variable,
 * unless an ImpersonationScope on that thread puts another in force. The tests share the process's
 * environment, so those that depend on the variable clear it first. SIDs are compared as text,
 * since they follow from the account name.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "ImpersonationScope.h"
#include "ThreadIdentity.h"

using qn::ImpersonationScope;
using qn::ThreadIdentity;

TEST(ThreadIdentity, ProcessIdentityComesFromTheEnvironment) {
  unsetenv("TARVEL_IDENTITY");
  EXPECT_EQ(ThreadIdentity::Process().Account(), u"TARVEL\\Administrator");
  setenv("TARVEL_IDENTITY", "TARVEL\\svc-tarvel", 1);
  // The new value shows at once, so the process identity may not be kept from the first call.
  EXPECT_EQ(ThreadIdentity::Process().Account(), u"TARVEL\\svc-tarvel");
  // Nothing is impersonated here, so Current gives the process identity. The differing case shows
  // that letter case does not change a SID.
  EXPECT_EQ(ThreadIdentity::Current().Sid(), ThreadIdentity::SidForAccount(u"tarvel\\SVC-TARVEL"));
  unsetenv("TARVEL_IDENTITY");
}

TEST(ThreadIdentity, SidsAreDerivedFromTheNameAlone) {
  struct Case {
    std::u16string account;
    std::u16string expectedPrefix;
  } cases[] = {{u"NT AUTHORITY\\SYSTEM", u"S-1-5-18"},
               {u"nt authority\\network service", u"S-1-5-20"},
               {u"TARVEL\\Administrator", u"S-1-5-21-"},
               {u"someone", u"S-1-5-21-"}};
  for (const auto& c : cases) EXPECT_TRUE(ThreadIdentity::SidForAccount(c.account).starts_with(c.expectedPrefix));

  auto admin = ThreadIdentity::SidForAccount(u"TARVEL\\Administrator");
  EXPECT_TRUE(admin.ends_with(u"-500"));
  EXPECT_EQ(ThreadIdentity::SidForAccount(u"Administrator"), admin);  // the machine's domain by default
  auto alice = ThreadIdentity::SidForAccount(u"TARVEL\\alice");
  auto bob = ThreadIdentity::SidForAccount(u"TARVEL\\bob");
  EXPECT_NE(alice, bob);
  // Same domain, same domain part of the SID.
  EXPECT_EQ(alice.substr(0, alice.rfind(u'-')), bob.substr(0, bob.rfind(u'-')));
  EXPECT_NE(ThreadIdentity::SidForAccount(u"OTHER\\alice"), alice);
}

TEST(ThreadIdentity, ImpersonationIsPerThreadAndNests) {
  unsetenv("TARVEL_IDENTITY");
  auto alice = ThreadIdentity::FromAccount(u"TARVEL\\alice");
  auto bob = ThreadIdentity::FromAccount(u"TARVEL\\bob");
  {
    ImpersonationScope outer(alice);
    EXPECT_EQ(ThreadIdentity::Current(), alice);
    std::thread other([] {
      EXPECT_FALSE(ThreadIdentity::IsImpersonating());
      EXPECT_EQ(ThreadIdentity::Current().Account(), u"TARVEL\\Administrator");
    });
    // Joined inside the outer scope, so the other thread runs while alice is in force on this one
    // and still sees the process identity.
    other.join();
    {
      ImpersonationScope inner(bob);
      EXPECT_EQ(ThreadIdentity::Current(), bob);
    }
    // The inner scope puts back the identity it found, not the process's.
    EXPECT_EQ(ThreadIdentity::Current(), alice);
  }
  EXPECT_FALSE(ThreadIdentity::IsImpersonating());
  EXPECT_EQ(ThreadIdentity::Current(), ThreadIdentity::Process());
}
