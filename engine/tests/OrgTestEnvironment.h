// What the engine tests over the test organisation share: the engine's test
// environment, the store's fault injector cleared, the clock stopped at kNow,
// the organisation and a session logged on to Alice's mailbox (which also
// makes the profile the mailbox processor logs on to). A fixture releases its
// own objects before calling TearDown, which puts all of this back.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "EngineRoutines.h"
#include "EngineTestEnvironment.h"
#include "FaultInjector.h"
#include "FennickTestSupport.h"
#include "TimeApi.h"

class OrgTestEnvironment : public EngineTestEnvironment {
 public:
  static constexpr DATE kNow = 46000.5;  // the test clock: noon on a day in 2025

  // A date as the store keeps a time property.
  static ULONGLONG FileTimeOf(DATE date) { return qn::FileTimeToU64(qn::engine::DateToUtcFileTime(date)); }

  void SetUp() override {
    EngineTestEnvironment::SetUp();
    if (HasFatalFailure()) return;
    qn::store::FaultInjector::Instance().Reset();
    const FILETIME clock = qn::engine::DateToUtcFileTime(kNow);
    qn::SetSystemClockForTesting([clock] { return clock; });
    org = std::make_unique<qn::store::testing::TestOrg>();
    session = qn::store::testing::LoggedOnSession();
  }

  void TearDown() override {
    session.Release();
    org.reset();
    qn::store::FaultInjector::Instance().Reset();
    qn::SetSystemClockForTesting(nullptr);
    EngineTestEnvironment::TearDown();
  }

  // A second session, on Bob's mailbox, for a second worker.
  static void OpenBobSession(CComPtr<IFennickMailSession2>& bobSession) {
    bobSession = qn::store::testing::LoggedOnSession();
    ASSERT_EQ(bobSession->OpenMailbox(CComBSTR(u"EXCH1"), CComBSTR(u"/o=Org/cn=EXCH1/cn=Microsoft Private MDB"),
                                      CComBSTR(u"Bob Baker"), CComBSTR(u"bob@example.com")),
              S_OK);
  }

  std::unique_ptr<qn::store::testing::TestOrg> org;
  CComPtr<IFennickMailSession2> session;
};
