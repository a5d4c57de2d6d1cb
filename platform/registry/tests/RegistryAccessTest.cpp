/*
 * Checks how access denials set on a key act on a service account, on the keys above and below,
 * and on handles already opened. Each test sets a denial under the process's own identity, then
 * acts as the service, either through an ImpersonationScope or through the TARVEL_IDENTITY
 * variable. The scopes revert when their block ends, so the braces in the tests decide which
 * identity a call runs under.
 */
#include <gtest/gtest.h>

#include "ImpersonationScope.h"
#include "RegistryFixture.h"
#include "ThreadIdentity.h"

using qn::ImpersonationScope;
using qn::ThreadIdentity;

class RegistryAccess : public RegistryFixture {
 protected:
  void SetUp() override {
    // The base must run first: it makes the temporary machine root and clears TARVEL_IDENTITY, so
    // the key below lands in this test's own root.
    RegistryFixture::SetUp();
    HKEY settings = Create(u"Software\\Quenmar Ltd\\Tarvel\\Settings");
    SetDword(settings, u"Interval", 5);
    RegCloseKey(settings);
  }
  // Initialised when the fixture object is constructed, which is before SetUp has chosen the
  // machine root.
  const ThreadIdentity m_service = ThreadIdentity::FromAccount(u"TARVEL\\svc-tarvel");
};

TEST_F(RegistryAccess, DeniedWriteRefusesWritingAndAllowsReading) {
  ASSERT_EQ(qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel", u"TARVEL\\svc-tarvel",
                                   qn::kRegDenyWrite),
            ERROR_SUCCESS);
  // Lasts to the end of the test, so the calls below, including the Create near the end, run as
  // the service.
  ImpersonationScope asService(m_service);
  HKEY key = nullptr;
  // The denial covers the subtree.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", 0, KEY_WRITE, &key),
            ERROR_ACCESS_DENIED);
  // The refused open leaves no handle behind, so there is nothing to close before the variable is
  // used again.
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings\\New", 0, nullptr, 0,
                            KEY_READ, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // The denial sits on Tarvel, one level below the key being deleted. Deleting a tree needs write
  // access to its descendants too, so a denial further down stops the whole call.
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd"), ERROR_ACCESS_DENIED);
  // An empty snapshot would clear the key if it were let through; the value read below still being
  // 5 shows that nothing was changed.
  EXPECT_EQ(qn::RegReplaceTree(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", qn::RegTreeSnapshot{}),
            ERROR_ACCESS_DENIED);

  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD v = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"Interval", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
  EXPECT_EQ(v, 5u);
  // The handle carries only what it was opened for.
  EXPECT_EQ(RegSetValueExW(key, u"Interval", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  // Elsewhere the service may write.
  HKEY other = Create(u"Software\\Other");
  EXPECT_NE(other, nullptr);
  RegCloseKey(other);
}

// The service's account is refused; it retries impersonating the
// administrator who called it, and the same write succeeds.
TEST_F(RegistryAccess, RefusedServiceSucceedsImpersonatingTheAdministrator) {
  // The denial is given by SID here and by account name in the other tests; both forms reach the
  // same account.
  ASSERT_EQ(qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings",
                                   m_service.Sid().c_str(), qn::kRegDenyWrite),
            ERROR_SUCCESS);
  // Makes the process itself run as the service, without a scope, so that the impersonation below
  // has an identity to override and to return to.
  setenv("TARVEL_IDENTITY", "TARVEL\\svc-tarvel", 1);
  qn::RegTreeSnapshot tree;
  tree.SetDword(u"Interval", 10);
  EXPECT_EQ(qn::RegReplaceTree(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", tree),
            ERROR_ACCESS_DENIED);
  {
    ImpersonationScope asAdmin(ThreadIdentity::FromAccount(u"TARVEL\\Administrator"));
    EXPECT_EQ(qn::RegReplaceTree(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", tree), ERROR_SUCCESS);
  }
  // Reverted: refused again.
  EXPECT_EQ(qn::RegReplaceTree(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", tree),
            ERROR_ACCESS_DENIED);
  unsetenv("TARVEL_IDENTITY");
}

// The denial is set on Quenmar Ltd, two levels above the key that is opened, so these checks also
// cover inheritance through an intermediate key.
TEST_F(RegistryAccess, DeniedReadRefusesOpeningForReadAndLifting) {
  ASSERT_EQ(
      qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd", u"TARVEL\\svc-tarvel", qn::kRegDenyRead),
      ERROR_SUCCESS);
  HKEY key = nullptr;
  {
    ImpersonationScope asService(m_service);
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", 0, KEY_READ, &key),
              ERROR_ACCESS_DENIED);
    DWORD v = 0, size = 4;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", u"Interval",
                           RRF_RT_REG_DWORD, nullptr, &v, &size),
              ERROR_ACCESS_DENIED);
    qn::RegTreeSnapshot tree;
    // Software itself is readable, but a key below it is not. The read fails as a whole instead of
    // answering a tree with the denied part left out.
    EXPECT_EQ(qn::RegReadTree(HKEY_LOCAL_MACHINE, u"Software", tree), ERROR_ACCESS_DENIED);
    // A handle with MAXIMUM_ALLOWED gets what is left: writing.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", 0, MAXIMUM_ALLOWED, &key),
              ERROR_SUCCESS);
    // Asking only for the size, with no buffer, counts as reading as well.
    EXPECT_EQ(RegQueryValueExW(key, u"Interval", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegSetValueExW(key, u"Interval", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  // Lifted by the administrator, the service reads again.
  ASSERT_EQ(
      qn::RegSetAccessDenied(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd", u"TARVEL\\svc-tarvel", qn::kRegDenyNone),
      ERROR_SUCCESS);
  // The first scope has closed, so the denial was lifted under the process's own identity; the
  // service needs a new scope to try again.
  ImpersonationScope asService(m_service);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Quenmar Ltd\\Tarvel\\Settings", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
}
