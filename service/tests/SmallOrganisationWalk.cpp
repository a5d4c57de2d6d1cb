/*
 * Takes three processors from the factory and runs them in turn by the same steps: advise a
 * recording sink, set the inputs, process, unadvise, compare the events. The server object
 * recorded by the first walk is the input of the second, so their order is fixed; the folder walk
 * needs neither. A failed ASSERT leaves only this function, so a caller that must not go on has to
 * test for the failure itself.
 */
#include "SmallOrganisationWalk.h"

#include <string>
#include <vector>

#include "SmallOrganisation.h"

namespace qn::service::testing {

using qn::store::testing::CRecordingProcessorSink;
using Events = std::vector<std::u16string>;

void WalkSmallOrganisation(IServiceContextClassFactory* factory,
                           const std::function<void(const CRecordingProcessorSink&)>& check) {
  // Calling an empty std::function throws, so a walk without a check has to skip the call.
  const auto checked = [&](const CRecordingProcessorSink& sink) {
    if (check) check(sink);
  };
  CComPtr<IExchangeOrganizationProcessor> organisation;
  ASSERT_EQ(S_OK, factory->get_ExchangeOrganizationProcessor(&organisation));
  auto servers = CRecordingProcessorSink::Make();
  ASSERT_EQ(S_OK, organisation->Advise(servers, &servers->cookie));
  ASSERT_EQ(S_OK, organisation->Process());
  EXPECT_EQ(S_OK, organisation->Unadvise(servers->cookie));
  // The events are compared as soon as Process has returned, so they must all have been delivered
  // by then.
  EXPECT_EQ((Events{u"start", kServerName, u"finish"}), servers->events);
  checked(*servers);
  // Guards the access to the first item below.
  ASSERT_EQ(1u, servers->items.size());
  // The query leaves the pointer null when the item lacks the interface, which the next assertion
  // catches.
  CComQIPtr<IFennickExchangeServer> server(servers->items[0]);
  ASSERT_TRUE(server);

  CComPtr<IExchangeServerProcessor> mailboxWalk;
  ASSERT_EQ(S_OK, factory->get_ExchangeServerProcessor(&mailboxWalk));
  auto mailboxes = CRecordingProcessorSink::Make();
  ASSERT_EQ(S_OK, mailboxWalk->Advise(mailboxes, &mailboxes->cookie));
  ASSERT_EQ(S_OK, mailboxWalk->AddColumn(PR_DISPLAY_NAME_W));
  ASSERT_EQ(S_OK, mailboxWalk->put_OptionA(VARIANT_TRUE));
  ASSERT_EQ(S_OK, mailboxWalk->put_Server(server));
  ASSERT_EQ(S_OK, mailboxWalk->Process());
  EXPECT_EQ(S_OK, mailboxWalk->Unadvise(mailboxes->cookie));
  EXPECT_EQ((Events{u"start", kServiceMailbox, u"Alice Archer", u"Bob Baker", u"finish"}), mailboxes->events);
  checked(*mailboxes);

  CComPtr<IExchangePublicFolderProcessor> folderWalk;
  ASSERT_EQ(S_OK, factory->get_ExchangePublicFolderProcessor(&folderWalk));
  auto folders = CRecordingProcessorSink::Make();
  ASSERT_EQ(S_OK, folderWalk->Advise(folders, &folders->cookie));
  ASSERT_EQ(S_OK, folderWalk->AddColumn(PR_DISPLAY_NAME_W));
  ASSERT_EQ(S_OK, folderWalk->Process());
  EXPECT_EQ(S_OK, folderWalk->Unadvise(folders->cookie));
  EXPECT_EQ((Events{u"start", u"Company News", u"Projects", u"finish"}), folders->events);
  checked(*folders);
}

}  // namespace qn::service::testing
