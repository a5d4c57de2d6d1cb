#include "ServiceOrganisationTest.h"

#include <cstdlib>
#include <string>

#include "FaultInjector.h"
#include "WideString.h"

void ServiceOrganisationTest::SetUpTestSuite() {
  InProcessServiceTest::SetUpTestSuite();
  // The service's profiles are its process account's. ctest sets it before
  // the process starts; a run by hand gets it here, before any thread reads it.
  const std::string account = qn::ToUtf8(kServiceAccount);
  if (const char* set = std::getenv("TARVEL_IDENTITY"); !set || account != set)
    setenv("TARVEL_IDENTITY", account.c_str(), 1);
  static const bool made = [] {
    auto db = Organisation();
    const int64_t group = db->AddGroup(u"First Administrative Group");
    const int64_t server = db->AddServer(group, kServerName, kServerDn);
    const int64_t mailStore = db->AddStore(server, false, u"Mailbox Store (EXCH1)");
    const int64_t publicStore = db->AddStore(server, true, u"Public Folder Store (EXCH1)");
    db->AddMailbox(mailStore, kServiceMailbox, u"svc-tarvel", u"tarvel@example.com", u"/o=Org/cn=svc-tarvel");
    db->AddMailbox(mailStore, u"Alice Archer", u"alice", u"alice@example.com", u"/o=Org/cn=alice");
    db->AddMailbox(mailStore, u"Bob Baker", u"bob", u"bob@example.com", u"/o=Org/cn=bob");
    db->AddSystemMailboxes(mailStore);
    const int64_t root = db->GetStore(publicStore)->rootFolderId;
    db->AddFolder(root, u"Company News", u"IPF.Note");
    db->AddFolder(root, u"Projects", u"IPF.Note");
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
