#include "ServiceOrganisationTest.h"

#include <cstdlib>
#include <string>

#include "FaultInjector.h"
#include "SmallOrganisation.h"
#include "WideString.h"

void ServiceOrganisationTest::SetUpTestSuite() {
  InProcessServiceTest::SetUpTestSuite();
  // The service's profiles are its process account's. ctest sets it before
  // the process starts; a run by hand gets it here, before any thread reads it.
  const std::string account = qn::ToUtf8(kServiceAccount);
  if (const char* set = std::getenv("TARVEL_IDENTITY"); !set || account != set)
    setenv("TARVEL_IDENTITY", account.c_str(), 1);
  static const bool made = [] {
    qn::service::testing::AddSmallOrganisation(*Organisation());
    return true;
  }();
  ASSERT_TRUE(made);
}

std::shared_ptr<qn::store::OrgDatabase> ServiceOrganisationTest::Organisation() {
  return qn::store::OrgDatabase::Create(qn::store::OrgDatabase::DefaultPath());
}

void ServiceOrganisationTest::TearDown() {
  qn::store::FaultInjector::Instance().Reset();
  ControlServiceTest::TearDown();
}
