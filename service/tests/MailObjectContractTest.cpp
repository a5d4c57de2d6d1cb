// What the service relies on of the mail-object library and the Exchange
// services object: each call the service makes, made on the objects the
// service hands out (its mail session, its profile methods, the factory's
// processors and services object), answers as the service expects, and a
// failure the store's fault injector raises in it reaches the caller
// unchanged.
#include <functional>
#include <string>
#include <vector>

#include "CRecordingProcessorSink.h"
#include "EdkMdb.h"
#include "FaultInjector.h"
#include "Mapi.h"
#include "MapiTags.h"
#include "ServiceOrganisationTest.h"
#include "WideString.h"

namespace {

using qn::store::FaultInjector;
using qn::store::testing::CRecordingProcessorSink;

// The failure bit is set, so SUCCEEDED is false for it. The table test compares for exactly this
// value, so a layer that translated it into a general code such as E_FAIL would be noticed.
constexpr HRESULT kInjected = static_cast<HRESULT>(0x8004DEADu);

// The first element of an enumeration of the collection, queried for I.
template <class I, class List>
CComPtr<I> First(List* list) {
  CComPtr<IUnknown> unknown;
  qn::Check(list->get__NewEnum(&unknown));
  CComQIPtr<IEnumVARIANT> enumeration(unknown);
  if (!enumeration) qn::Check(E_NOINTERFACE);
  CComVariant element;
  // Next answers an empty list with S_FALSE, which is a success code and passes Check. The
  // comparison with S_OK turns that case into E_UNEXPECTED, so an empty collection ends here
  // instead of yielding an unset element.
  if (qn::Check(enumeration->Next(1, &element, nullptr)) != S_OK) qn::Check(E_UNEXPECTED);
  CComQIPtr<I> item(element.punkVal);
  if (!item) qn::Check(E_NOINTERFACE);
  // The returned pointer takes its own reference before item and element give up theirs.
  return CComPtr<I>(item.p);
}

class MailObjectContractTest : public ServiceOrganisationTest {
 protected:
  void SetUp() override {
    ServiceOrganisationTest::SetUp();
    // Made before any test body runs, because the helpers below ask the control for sessions
    // without creating a profile themselves.
    ASSERT_EQ(S_OK, m_control->CreateProfile());
    ASSERT_EQ(S_OK, m_control->get_ServiceContextClassFactory(&m_factory));
  }
  void TearDown() override {
    // The factory reference has to go before the base teardown, which takes down the surroundings
    // the object was created in.
    m_factory.Release();
    ServiceOrganisationTest::TearDown();
  }

  CComPtr<IFennickMailSession2> Session() {
    CComPtr<IFennickMailSession2> session;
    // The control is asked again on every call and nothing is cached. A table entry built on this
    // helper therefore takes the whole path from the logon down each time, and an entry that logs
    // off or resets does so on a session it asked for itself.
    qn::Check(m_control->get_MailSession(&session));
    return session;
  }
  CComPtr<IFennickMailStore2> Store() {
    CComPtr<IFennickMailStore> store;
    // The session is a temporary that is released at the end of this statement, so the caller gets
    // the store without holding the session. Code that needs the session to stay open must keep it
    // in a variable, as the GetMailboxTable entry does.
    qn::Check(Session()->get_MailStore(&store));
    return CComQIPtr<IFennickMailStore2>(store).p;
  }
  CComPtr<IFennickMailFolder> Inbox() {
    CComPtr<IFennickMailFolder> folder;
    qn::Check(Store()->get_InboxFolder(&folder));
    return folder;
  }
  CComPtr<IFennickExchangeServices> Services() {
    CComPtr<IUnknown> unknown;
    qn::Check(m_factory->get_ExchangeServices(&unknown));
    return CComQIPtr<IFennickExchangeServices>(unknown).p;
  }
  // One call passes through get_Organization, get_Groups and get_SubGroups once, and through
  // get__NewEnum and Next twice, for the group and then for the subgroup. Several entries of the
  // table can therefore use this one helper and differ only in the operation that is made to fail.
  CComPtr<IFennickExchangeSubGroup> SubGroup() {
    CComPtr<IFennickExchangeOrganization> organisation;
    qn::Check(Services()->get_Organization(&organisation));
    CComPtr<IFennickExchangeGroupList> groups;
    qn::Check(organisation->get_Groups(&groups));
    CComPtr<IFennickExchangeGroupList> subGroups;
    qn::Check(First<IFennickExchangeGroup>(groups.p)->get_SubGroups(&subGroups));
    return First<IFennickExchangeSubGroup>(subGroups.p);
  }
  CComPtr<IFennickExchangeServer> Server() {
    CComPtr<IFennickExchangeServerList> servers;
    // Adds get_Servers and a third enumeration to the subgroup's path, so Next runs three times in
    // all before a server is returned.
    qn::Check(SubGroup()->get_Servers(&servers));
    return First<IFennickExchangeServer>(servers.p);
  }
  // Runs one processor through its whole life. The member pointer picks the factory method that
  // makes it, and the type of the processor is deduced from that method.
  template <class Processor, class Prepare>
  HRESULT Walk(HRESULT (STDMETHODCALLTYPE IServiceContextClassFactory::*make)(Processor**), Prepare&& prepare) {
    CComPtr<Processor> processor;
    qn::Check((m_factory->*make)(&processor));
    auto sink = CRecordingProcessorSink::Make();
    // The sink is connected before the preparation and the processing, so it is in place for
    // whatever Process reports. The cookie is stored in the sink and is needed again to disconnect
    // it.
    qn::Check(processor->Advise(sink, &sink->cookie));
    qn::Check(prepare(processor.p));
    qn::Check(processor->Process());
    // Earlier steps report failure through Check, while the result of Unadvise is the return
    // value. A failure injected there reaches the caller without being raised.
    return processor->Unadvise(sink->cookie);
  }
  HRESULT MailboxWalk(std::function<HRESULT(IExchangeServerProcessor*)> prepare) {
    return Walk(&IServiceContextClassFactory::get_ExchangeServerProcessor, [&](IExchangeServerProcessor* p) {
      // The server is set before the caller's preparation, so prepare can add options or columns
      // to a processor that already has one. An entry for put_Server needs no preparation of its
      // own for the same reason.
      qn::Check(p->put_Server(Server()));
      return prepare(p);
    });
  }

  CComPtr<IServiceContextClassFactory> m_factory;
};

TEST_F(MailObjectContractTest, EachCallAnswersAndAnInjectedFailureReachesTheCaller) {
  // The operation is the name under which the fault injector is told to fail a call. The function
  // performs everything needed to get there, so it may make many other calls before the named one.
  struct Call {
    const char* operation;
    std::function<HRESULT()> make;
  };
  // The helpers raise failures through Check instead of returning them. The guard turns such a
  // failure back into an HRESULT, which the loop can compare. Entries that call only the control
  // need no guard, since they get an HRESULT directly.
  const auto guard = [](auto&& body) { return qn::ComGuard([&] { return body(); }); };
  // The lambdas hold these by reference, so they are declared before the table and outlive it.
  // What they receive is not compared with anything; the test looks at the status alone.
  CComVariant value;
  CComBSTR text;
  VARIANT_BOOL flag = VARIANT_FALSE;
  // The order matters at the end of the table only where the profile is deleted. The first entry
  // creates a profile although SetUp has already made one, so its clean run also requires that
  // creating it again succeeds.
  const std::vector<Call> calls = {
      // The control's own calls: its profile and its sessions.
      {"IFennickMailSession2::CreateProfile", [&] { return m_control->CreateProfile(); }},
      {"IFennickMailSession2::Logon",
       [&] {
         CComPtr<IFennickMailSession2> session;
         // Asking for a session makes the control log on, so the logon is tested through the
         // control and not on a session object.
         return m_control->get_MailSession(&session);
       }},
      // A session the control opened, as the work list and the recovery use it.
      {"IFennickMailSession::get_MailStore",
       [&] {
         return guard([&] {
           CComPtr<IFennickMailStore> store;
           return Session()->get_MailStore(&store);
         });
       }},
      {"IFennickMailSession2::OpenMailbox",
       [&] {
         return guard([&] {
           // The second argument is the DN of the private store, formed by appending its name to
           // the server's DN. A server DN ending in /cn=SRV would give /cn=SRV/cn=Microsoft
           // Private MDB.
           return Session()->OpenMailbox(Text(kServerName),
                                         Text(std::u16string(kServerDn) + u"/cn=Microsoft Private MDB"),
                                         Text(u"Alice Archer"), Text(u"alice@example.com"));
         });
       }},
      {"IFennickMailSession::Logoff", [&] { return guard([&] { return Session()->Logoff(); }); }},
      {"IFennickMailStore2::get_MailboxName", [&] { return guard([&] { return Store()->get_MailboxName(&text); }); }},
      {"IFennickMailStore2::get_ServerName", [&] { return guard([&] { return Store()->get_ServerName(&text); }); }},
      {"IFennickMailStore::get_IsPublicFolderStore",
       [&] { return guard([&] { return Store()->get_IsPublicFolderStore(&flag); }); }},
      {"IFennickMailStore::get_Property",
       [&] {
         value.Clear();  // each run of the table fills it again
         return guard([&] { return Store()->get_Property(PR_DISPLAY_NAME_W, &value); });
       }},
      {"IFennickMailStore2::Reset", [&] { return guard([&] { return Store()->Reset(); }); }},
      {"IFennickMailStore::get_RootFolder",
       [&] {
         return guard([&] {
           CComPtr<IFennickMailFolder> folder;
           return Store()->get_RootFolder(&folder);
         });
       }},
      {"IFennickMailStore::get_SentItemsFolder",
       [&] {
         return guard([&] {
           CComPtr<IFennickMailFolder> folder;
           return Store()->get_SentItemsFolder(&folder);
         });
       }},
      {"IFennickMailStore::get_MAPIObject",
       [&] {
         return guard([&] {
           CComPtr<IUnknown> mapi;
           // The object is only fetched and released here. The session behind the store has
           // already been let go, so using it would need the longer form of the next entry.
           return Store()->get_MAPIObject(&mapi);
         });
       }},
      {"IExchangeManageStore::GetMailboxTable",
       [&] {
         return guard([&] {
           // The MAPI store works while its session lasts.
           CComPtr<IFennickMailSession2> session = Session();
           CComPtr<IFennickMailStore> store;
           qn::Check(session->get_MailStore(&store));
           CComPtr<IUnknown> mapi;
           qn::Check(store->get_MAPIObject(&mapi));
           IExchangeManageStore* manage = nullptr;
           qn::Check(mapi->QueryInterface(IID_IExchangeManageStore, reinterpret_cast<void**>(&manage)));
           // GetMailboxTable takes the DN as a modifiable 8-bit string even with MAPI_UNICODE,
           // hence the local copy in UTF-8.
           std::string dn = qn::ToUtf8(kServerDn);
           LPMAPITABLE table = nullptr;
           // The result is kept instead of passed to Check, because table and manage are raw
           // pointers. An exception here would skip their releases, and the injected failure makes
           // this call fail on purpose.
           const HRESULT hr = manage->GetMailboxTable(dn.data(), &table, MAPI_UNICODE);
           if (table) table->Release();
           manage->Release();
           return hr;
         });
       }},
      {"IFennickMailFolder::get_EntryID", [&] { return guard([&] { return Inbox()->get_EntryID(&text); }); }},
      {"IFennickMailFolder::get_DisplayName", [&] { return guard([&] { return Inbox()->get_DisplayName(&text); }); }},
      {"IFennickMailFolder::get_ContainerClass",
       [&] { return guard([&] { return Inbox()->get_ContainerClass(&text); }); }},
      {"IFennickMailFolder::get_Property",
       [&] {
         value.Clear();
         return guard([&] { return Inbox()->get_Property(PR_DISPLAY_NAME_W, &value); });
       }},
      {"IFennickMailFolder::get_MailStore",
       [&] {
         return guard([&] {
           CComPtr<IFennickMailStore> store;
           return Inbox()->get_MailStore(&store);
         });
       }},
      {"IFennickFolderList::get__NewEnum",
       [&] {
         return guard([&] {
           CComPtr<IFennickFolderList> folders;
           CComPtr<IFennickMailFolder> root;
           // The root folder and its subfolder list are only steps on the way. The injected
           // failure is aimed at the enumeration in the return statement.
           qn::Check(Store()->get_RootFolder(&root));
           qn::Check(root->get_SubFolders(&folders));
           CComPtr<IUnknown> enumeration;
           return folders->get__NewEnum(&enumeration);
         });
       }},
      // The factory's processors, as the mailbox page walks the organisation.
      {"IExchangeOrganizationProcessor::Process",
       [&] {
         return guard([&] {
           return Walk(&IServiceContextClassFactory::get_ExchangeOrganizationProcessor,
                       [](IExchangeOrganizationProcessor* p) { return p->AddColumn(PR_DISPLAY_NAME_W); });
         });
       }},
      {"IExchangeOrganizationProcessor::Advise",
       [&] {
         return guard([&] {
           // No column is added, so the clean run also shows that the organisation can be
           // processed without one. In the injected run the failure comes from Advise, before
           // Process is reached.
           return Walk(&IServiceContextClassFactory::get_ExchangeOrganizationProcessor,
                       [](IExchangeOrganizationProcessor*) { return S_OK; });
         });
       }},
      {"IExchangeServerProcessor::put_Server",
       [&] { return guard([&] { return MailboxWalk([](IExchangeServerProcessor*) { return S_OK; }); }); }},
      {"IExchangeServerProcessor::put_OptionA",
       [&] {
         return guard(
             [&] { return MailboxWalk([](IExchangeServerProcessor* p) { return p->put_OptionA(VARIANT_TRUE); }); });
       }},
      {"IExchangeServerProcessor::AddColumn",
       [&] {
         return guard(
             [&] { return MailboxWalk([](IExchangeServerProcessor* p) { return p->AddColumn(PR_ACCOUNT_W); }); });
       }},
      {"IExchangeServerProcessor::Unadvise",
       [&] { return guard([&] { return MailboxWalk([](IExchangeServerProcessor*) { return S_OK; }); }); }},
      {"IExchangePublicFolderProcessor::Process",
       [&] {
         return guard([&] {
           return Walk(&IServiceContextClassFactory::get_ExchangePublicFolderProcessor,
                       [](IExchangePublicFolderProcessor*) { return S_OK; });
         });
       }},
      // The Exchange services object, as the work list reads the organisation.
      {"IFennickExchangeServices::get_Organization",
       [&] {
         return guard([&] {
           CComPtr<IFennickExchangeOrganization> organisation;
           return Services()->get_Organization(&organisation);
         });
       }},
      {"IFennickExchangeOrganization::get_Groups", [&] { return guard([&] { return SubGroup() ? S_OK : E_FAIL; }); }},
      {"IFennickExchangeGroup::get_SubGroups", [&] { return guard([&] { return SubGroup() ? S_OK : E_FAIL; }); }},
      {"IFennickExchangeGroupList::get__NewEnum", [&] { return guard([&] { return SubGroup() ? S_OK : E_FAIL; }); }},
      {"IFennickExchangeSubGroup::get_Servers", [&] { return guard([&] { return Server() ? S_OK : E_FAIL; }); }},
      {"IFennickExchangeServerList::get__NewEnum", [&] { return guard([&] { return Server() ? S_OK : E_FAIL; }); }},
      {"IEnumVARIANT::Next", [&] { return guard([&] { return Server() ? S_OK : E_FAIL; }); }},
      {"IFennickExchangeServer::get_Name", [&] { return guard([&] { return Server()->get_Name(&text); }); }},
      {"IFennickExchangeServer::get_LegacyDN", [&] { return guard([&] { return Server()->get_LegacyDN(&text); }); }},
      {"IFennickExchangeServices::get_IsExchangeServer",
       [&] { return guard([&] { return Services()->get_IsExchangeServer(&flag); }); }},
      {"IFennickExchangeServices::DefragmentStores",
       [&] {
         return guard([&] {
           CComPtr<ITransactionLogger> logger;
           // The logger is taken from the same factory that supplies the services object, as the
           // first argument of the call.
           qn::Check(m_factory->get_TransactionLogger(&logger));
           return Services()->DefragmentStores(logger, &flag);
         });
       }},
      // Last: deleting the profile ends the sessions above.
      {"IFennickMailSession2::DeleteProfile", [&] { return m_control->DeleteProfile(); }},
  };
  // Every entry runs twice, first with its operation set to fail and then undisturbed. The second
  // run shows that the failure left nothing behind that stops the next call, so each function must
  // be repeatable. For the last entry this means that a failed deletion must still allow the
  // profile to be deleted afterwards.
  for (const Call& call : calls) {
    SCOPED_TRACE(call.operation);
    FaultInjector::Instance().Reset();
    FaultInjector::Instance().FailCall(call.operation, 1, kInjected);
    // Exact equality is required, since any other failure code would mean that the error was
    // replaced on its way up. EXPECT lets the remaining entries run after a mismatch.
    EXPECT_EQ(kInjected, call.make());
    // Clears the injected failure even if the entry never reached the named operation; otherwise
    // it could still strike in the clean run.
    FaultInjector::Instance().Reset();
    const HRESULT hr = call.make();
    // Any success code is accepted, S_FALSE included.
    EXPECT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
  }
}

// A failed profile creation keeps the name; a failed logon hands out nothing.
TEST_F(MailObjectContractTest, AFailedProfileOrLogonChangesNothing) {
  // The profile made in SetUp supplies the name that has to survive the failed creation.
  CComBSTR before;
  ASSERT_EQ(S_OK, m_control->get_ProfileName(&before));
  FaultInjector::Instance().FailCall("IFennickMailSession2::CreateProfile", 1, MAPI_E_NO_ACCESS);
  EXPECT_EQ(MAPI_E_NO_ACCESS, m_control->CreateProfile());
  CComBSTR after;
  ASSERT_EQ(S_OK, m_control->get_ProfileName(&after));
  EXPECT_EQ(before.View(), after.View());
  FaultInjector::Instance().FailCall("IFennickMailSession2::Logon", 1, MAPI_E_LOGON_FAILED);
  // Starts as a value that is not null, so the null found afterwards can only have been written by
  // get_MailSession. A raw pointer is used because a CComPtr would try to release the made-up
  // address if it were left in place.
  IFennickMailSession2* session = reinterpret_cast<IFennickMailSession2*>(0x1);
  EXPECT_EQ(MAPI_E_LOGON_FAILED, m_control->get_MailSession(&session));
  EXPECT_EQ(nullptr, session);
}

}  // namespace
