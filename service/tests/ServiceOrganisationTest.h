// The fixture of the tests of what the control makes for clients: the
// service's classes in the test's own process, running as the service account
// (the process identity), over an organisation with one server, the service
// account's mailbox, two users and two public folders.
#pragma once

#include <memory>

#include "InProcessServiceTest.h"
#include "OrgDatabase.h"
#include "SmallOrganisation.h"

class ServiceOrganisationTest : public ControlServiceTest {
 protected:
  static constexpr const char16_t* kServiceAccount = u"TARVEL\\svc-tarvel";
  static constexpr const char16_t* kAdministrator = u"TARVEL\\Administrator";
  static constexpr const char16_t* kServiceMailbox = qn::service::testing::kServiceMailbox;
  static constexpr const char16_t* kServerName = qn::service::testing::kServerName;
  static constexpr const char16_t* kServerDn = qn::service::testing::kServerDn;

  static void SetUpTestSuite();
  void TearDown() override;

  // The organisation's database, for looking at profiles.
  static std::shared_ptr<qn::store::OrgDatabase> Organisation();
};
