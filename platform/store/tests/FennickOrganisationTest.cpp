// The organisation side of the mail-object library as the service and the
// configuration program use it: the walk of groups and servers, the three
// processors with their sinks, a server's mailbox table read in rows of 20,
// logging on to a mailbox by its distinguished name, whether this computer
// is an Exchange server, and the compaction of the stores into a real
// transaction logger.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "AdminTool.h"
#include "CRecordingProcessorSink.h"
#include "Com.h"
#include "Directory.h"
#include "EdkMdb.h"
#include "FaultInjector.h"
#include "FennickTestSupport.h"
#include "ImpersonationScope.h"
#include "MachineRoot.h"
#include "MapiBuilders.h"
#include "ProxyStub.h"
#include "ServerRegistration.h"
#include "WideString.h"

#include "CExchangeOrganizationProcessor.h"
#include "CExchangePublicFolderProcessor.h"
#include "CExchangeServerProcessor.h"
#include "CExchangeServices.h"
#include "CFennickExchangeServer.h"
#include "StoreText.h"

namespace qn::store {
namespace {

using testing::CRecordingProcessorSink;
using testing::LoggedOnSession;
using testing::SortBuilder;
using testing::TestRoot;

// Tests reuse this DN in other forms: lower-cased for the mailbox table, with "/cn=Microsoft
// Private MDB" appended for OpenMailbox, and as the prefix of the System Attendant's address.
constexpr char16_t kExch1Dn[] = u"/o=Org/ou=First Administrative Group/cn=Configuration/cn=Servers/cn=EXCH1";
// Expected counts rest on this number: 45 users plus 3 system mailboxes make 48 table rows, read
// as 20, 20, 8 and a final 0.
constexpr int kUsers = 45;

// A null BSTR stands for an empty string, so it is mapped to u"" with length 0. The length is
// passed on, so the text is not cut at an embedded null.
std::u16string Text(const CComBSTR& b) { return std::u16string(b.m_str ? b.m_str : u"", b.Length()); }

// Creates the bare object rather than an interface of it, so that tests can read the sink's own
// fields such as events and items.
template <class T>
CComPtr<CComObject<T>> Make() {
  CComObject<T>* object = nullptr;
  EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
  // CreateInstance hands the object out with a reference count of zero. The smart pointer takes
  // the first reference here, and without it nothing would own the object.
  return CComPtr<CComObject<T>>(object);
}

// A new object of class T, by its interface I.
template <class I, class T>
CComPtr<I> MakeAs() {
  // The pointer from Make is a temporary that goes at the end of the statement. The reference that
  // QueryInterface adds to out is what keeps the object alive.
  CComPtr<I> out;
  EXPECT_EQ(Make<T>()->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(&out)), S_OK);
  return out;
}

// Every element of an enumeration, queried for I, until Next answers S_FALSE.
template <class I>
std::vector<CComPtr<I>> Elements(IUnknown* enumerator) {
  std::vector<CComPtr<I>> out;
  // A null enumerator, or one without IEnumVARIANT, leaves e null. The loop condition then fails
  // at once and the result is empty.
  CComQIPtr<IEnumVARIANT> e(enumerator);
  // Clear runs before the following Next, because Next writes over the variant without releasing
  // what it held. One element is fetched per call, so S_FALSE means the end.
  for (CComVariant v; e && e->Next(1, &v, nullptr) == S_OK; v.Clear()) {
    CComQIPtr<I> element(v.punkVal);
    EXPECT_TRUE(element);
    out.push_back(element);
  }
  return out;
}

// Every element of a list's enumeration (its _NewEnum), queried for I.
template <class I, class L>
std::vector<CComPtr<I>> ListElements(L* list) {
  CComPtr<IUnknown> enumerator;
  EXPECT_EQ(list->get__NewEnum(&enumerator), S_OK);
  return Elements<I>(enumerator);
}

// The folders below a store's root, as the mailbox page reads them.
std::vector<CComPtr<IFennickMailFolder>> TopFolders(IFennickMailStore* store) {
  // If the store gives no root, list stays null and the answer is an empty vector. The failed
  // expectation is reported without a crash on a null pointer.
  CComPtr<IFennickMailFolder> root;
  EXPECT_EQ(store->get_RootFolder(&root), S_OK);
  CComPtr<IFennickFolderList> list;
  if (root) {
    EXPECT_EQ(root->get_SubFolders(&list), S_OK);
  }
  return list ? ListElements<IFennickMailFolder>(list.p) : std::vector<CComPtr<IFennickMailFolder>>{};
}

// Each test gets a fresh organisation from SetUp, and the Run helpers drive a processor against it
// and return the sink with what it recorded. Two fixtures derive from this one for the helpers:
// one replaces SetUp altogether, the other extends it.
class FennickOrganisationTest : public ::testing::Test {
 protected:
  // Two administrative groups: the first keeps EXCH1 in a routing group
  // (system mailboxes and 45 users, Administrator among them), the second
  // keeps EXCH2 directly with one user and the public folders.
  void SetUp() override {
    // The injector is one instance shared by the whole process, so a fault armed by an earlier
    // test would otherwise strike while this organisation is built or read.
    FaultInjector::Instance().Reset();
    m_db = OrgDatabase::Create(OrgDatabase::DefaultPath());
    int64_t first = m_db->AddGroup(u"First Administrative Group");
    int64_t routing = m_db->AddGroup(u"First Routing Group", first);
    int64_t second = m_db->AddGroup(u"Second Administrative Group");
    // The parent passed here decides the sub-group in the walk: EXCH1 hangs under the routing
    // group and shows up there, while EXCH2 hangs directly under its administrative group.
    int64_t exch1 = m_db->AddServer(routing, u"EXCH1", kExch1Dn);
    int64_t exch2 = m_db->AddServer(second, u"EXCH2", u"/o=Org/ou=Second Administrative Group/cn=Servers/cn=EXCH2");
    m_store1 = m_db->AddStore(exch1, false, u"Mailbox Store (EXCH1)");
    m_db->InTransaction([&] {
      // The system mailboxes go in before the users. A walk that includes them therefore tells
      // three system names before User 100.
      m_db->AddSystemMailboxes(m_store1);
      for (int i = 0; i < kUsers; ++i) {
        // The numbers run from 100 to 144, all with three digits, so text order equals numeric
        // order. The check of the sorted mailbox table relies on this.
        std::u16string n = ToUtf16(std::to_string(100 + i));
        // User 107 (i = 7) has the account Administrator, which is the account the tests run
        // under. The default profile therefore opens this mailbox, and items[7] of the user walk
        // is the same one.
        std::u16string account = i == 7 ? u"Administrator" : u"user" + n;
        m_db->AddMailbox(m_store1, u"User " + n, account, account + u"@example.com",
                         u"/o=Org/cn=Recipients/cn=" + account);
      }
    });
    int64_t store2 = m_db->AddStore(exch2, false, u"Mailbox Store (EXCH2)");
    m_db->AddMailbox(store2, u"Carol Cook", u"carol", u"carol@example.com", u"/o=Org/cn=Recipients/cn=carol");
    int64_t pub = m_db->AddStore(exch2, true, u"Public Folder Store (EXCH2)");
    // The two folders directly under this root are what the public folder processor reports.
    // Apollo lies one level deeper and is reached through the subfolders of Projects.
    int64_t pubRoot = m_db->GetStore(pub)->rootFolderId;
    m_db->AddFolder(pubRoot, u"Company News", u"IPF.Note");
    int64_t projects = m_db->AddFolder(pubRoot, u"Projects", u"IPF.Note");
    m_db->AddFolder(projects, u"Apollo", u"IPF.Note");
  }
  // Also disarms a fault when a test stopped early at a failed assertion.
  void TearDown() override { FaultInjector::Instance().Reset(); }

  // Builds a server object straight from a record, without asking the organisation. Tests can so
  // name servers that do not exist, such as NOSUCH, and EXCH1 is still found with both numeric
  // fields at zero.
  CComPtr<IFennickExchangeServer> ServerObject(std::u16string name, std::u16string dn) {
    CComPtr<IFennickExchangeServer> server;
    EXPECT_EQ(CFennickExchangeServer::Create(ServerRecord{0, 0, std::move(name), std::move(dn)}, &server), S_OK);
    return server;
  }

  // Advises a new recording sink, processes, unadvises: as the page does.
  template <class P, class A>
  CComPtr<CComObject<CRecordingProcessorSink>> Run(P* processor, HRESULT expected) {
    // P is the processor's interface and A the matching advise interface. The sink implements all
    // three advise interfaces, so the cast to A selects the one this processor calls.
    auto sink = Make<CRecordingProcessorSink>();
    // The cookie is written straight into the sink's own field, so it is in place before Process
    // makes the first callback.
    EXPECT_EQ(processor->Advise(static_cast<A*>(sink.p), &sink->cookie), S_OK);
    EXPECT_EQ(processor->Process(), expected);
    EXPECT_EQ(processor->Unadvise(sink->cookie), S_OK);
    // Giving the same cookie a second time must fail, which shows that the first Unadvise really
    // removed the connection.
    EXPECT_EQ(processor->Unadvise(sink->cookie), CONNECT_E_NOCONNECTION);
    return sink;
  }
  // The expected result is S_OK for an undisturbed walk and S_FALSE when the sink was told of a
  // failure on the way.
  CComPtr<CComObject<CRecordingProcessorSink>> RunOrganisation(HRESULT expected = S_OK) {
    auto processor = MakeAs<IExchangeOrganizationProcessor, CExchangeOrganizationProcessor>();
    return Run<IExchangeOrganizationProcessor, IExchangeOrganizationProcessorAdvise>(processor, expected);
  }
  // Columns, option and server are all set before Process runs. With skipSystem the walk of EXCH1
  // gives 45 mailboxes, without it 48.
  CComPtr<CComObject<CRecordingProcessorSink>> RunServer(IFennickExchangeServer* server, bool skipSystem,
                                                         HRESULT expected = S_OK) {
    auto processor = MakeAs<IExchangeServerProcessor, CExchangeServerProcessor>();
    EXPECT_EQ(processor->AddColumn(PR_DISPLAY_NAME_W), S_OK);
    EXPECT_EQ(processor->AddColumn(PR_EMAIL_ADDRESS_W), S_OK);
    EXPECT_EQ(processor->put_OptionA(skipSystem ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    EXPECT_EQ(processor->put_Server(server), S_OK);
    return Run<IExchangeServerProcessor, IExchangeServerProcessorAdvise>(processor, expected);
  }
  // No server is set here: the processor finds the public folders by itself, although they are
  // kept on EXCH2 and not on the first server.
  CComPtr<CComObject<CRecordingProcessorSink>> RunPublicFolders(HRESULT expected = S_OK) {
    auto processor = MakeAs<IExchangePublicFolderProcessor, CExchangePublicFolderProcessor>();
    EXPECT_EQ(processor->AddColumn(PR_DISPLAY_NAME_W), S_OK);
    return Run<IExchangePublicFolderProcessor, IExchangePublicFolderProcessorAdvise>(processor, expected);
  }

  // Declared ahead of m_db and so destroyed after it: the fixture lets go of the database before
  // its test root goes away.
  TestRoot m_root;
  // Stays null in the fixture that builds its organisation with the administration tool, so tests
  // there must not use it.
  std::shared_ptr<OrgDatabase> m_db;
  int64_t m_store1 = 0;
};

TEST_F(FennickOrganisationTest, ExchangeServicesWalksGroupsSubGroupsAndServers) {
  auto services = MakeAs<IFennickExchangeServices, CExchangeServices>();
  CComPtr<IFennickExchangeOrganization> organization;
  ASSERT_EQ(services->get_Organization(&organization), S_OK);
  CComPtr<IFennickExchangeGroupList> groups;
  ASSERT_EQ(organization->get_Groups(&groups), S_OK);

  // group / sub-group / server, as the work-list build walks them; a group's
  // own servers come in a sub-group of the group's name.
  std::vector<std::u16string> walk;
  for (auto& group : ListElements<IFennickExchangeGroup>(groups.p)) {
    CComBSTR groupName;
    ASSERT_EQ(group->get_Name(&groupName), S_OK);
    CComPtr<IFennickExchangeGroupList> subs;
    ASSERT_EQ(group->get_SubGroups(&subs), S_OK);
    for (auto& sub : ListElements<IFennickExchangeSubGroup>(subs.p)) {
      CComBSTR subName;
      ASSERT_EQ(sub->get_Name(&subName), S_OK);
      CComPtr<IFennickExchangeServerList> servers;
      ASSERT_EQ(sub->get_Servers(&servers), S_OK);
      for (auto& server : ListElements<IFennickExchangeServer>(servers.p)) {
        CComBSTR name, dn;
        ASSERT_EQ(server->get_Name(&name), S_OK);
        ASSERT_EQ(server->get_LegacyDN(&dn), S_OK);
        // One line is added per server, so a single comparison checks names, nesting and order
        // together.
        walk.push_back(Text(groupName) + u" / " + Text(subName) + u" / " + Text(name) + u" " + Text(dn));
      }
    }
  }
  EXPECT_EQ(walk, (std::vector<std::u16string>{
                      u"First Administrative Group / First Routing Group / EXCH1 " + std::u16string(kExch1Dn),
                      u"Second Administrative Group / Second Administrative Group / EXCH2 "
                      u"/o=Org/ou=Second Administrative Group/cn=Servers/cn=EXCH2"}));

  // Without an organisation the walk fails cleanly.
  std::filesystem::remove(OrgDatabase::DefaultPath());
  CComPtr<IFennickExchangeOrganization> none;
  // The services object that answered before is asked again after the file is gone. It must
  // therefore look the organisation up on each call and not answer from an earlier one.
  EXPECT_EQ(services->get_Organization(&none), MAPI_E_NETWORK_ERROR);
  EXPECT_EQ(none, nullptr);
}

TEST_F(FennickOrganisationTest, ProcessorsEnumerateAsTheConfigurationProgramDoes) {
  auto organisation = RunOrganisation();
  ASSERT_EQ(organisation->events, (std::vector<std::u16string>{u"start", u"EXCH1", u"EXCH2", u"finish"}));

  // The page hands the server object from the organisation processor back.
  CComQIPtr<IFennickExchangeServer> exch1(organisation->items[0]);
  auto users = RunServer(exch1, true);
  ASSERT_EQ(users->items.size(), size_t{kUsers});
  EXPECT_EQ(users->events.front(), u"start");
  EXPECT_EQ(users->events[1], u"User 100");
  EXPECT_EQ(users->events.back(), u"finish");

  // Each mailbox is a store with the added columns and its second interface.
  CComQIPtr<IFennickMailStore2> store(users->items[7]);
  ASSERT_TRUE(store);
  CComVariant email;
  ASSERT_EQ(store->get_Property(PR_EMAIL_ADDRESS_W, &email), S_OK);
  EXPECT_EQ(std::u16string(email.bstrVal), u"/o=Org/cn=Recipients/cn=Administrator");
  CComBSTR mailbox, server;
  ASSERT_EQ(store->get_MailboxName(&mailbox), S_OK);
  ASSERT_EQ(store->get_ServerName(&server), S_OK);
  EXPECT_EQ(Text(mailbox), u"User 107");
  EXPECT_EQ(Text(server), u"EXCH1");
  CComPtr<IFennickMailFolder> inbox;
  ASSERT_EQ(store->get_InboxFolder(&inbox), S_OK);
  ASSERT_TRUE(inbox);

  // Without OptionA the system mailboxes come too, in the store's order.
  auto everyone = RunServer(exch1, false);
  ASSERT_EQ(everyone->items.size(), size_t{kUsers + 3});
  EXPECT_EQ(everyone->events[1], u"System Attendant");
  // rfind with position 0 can match at the very beginning only, so 0 means "starts with". The rest
  // of the name, from the brace on, is left out of the comparison.
  EXPECT_EQ(everyone->events[2].rfind(u"SMTP (EXCH1-{", 0), 0u);
  EXPECT_EQ(everyone->events[3].rfind(u"SystemMailbox{", 0), 0u);

  auto folders = RunPublicFolders();
  // Apollo is missing from the events because the processor tells the top level only. The count of
  // 1 below Projects shows that it can still be reached from there.
  EXPECT_EQ(folders->events, (std::vector<std::u16string>{u"start", u"Company News", u"Projects", u"finish"}));
  CComQIPtr<IFennickMailFolder> projects(folders->items[1]);
  CComPtr<IFennickFolderList> below;
  ASSERT_EQ(projects->get_SubFolders(&below), S_OK);
  LONG count = 0;
  ASSERT_EQ(below->get_Count(&count), S_OK);
  EXPECT_EQ(count, 1);
}

TEST_F(FennickOrganisationTest, FailuresReachTheSinksAndTheWalkGoesOn) {
  auto exch1 = ServerObject(u"EXCH1", kExch1Dn);
  // One injected fault and what the sink must record for it. An empty events list marks the
  // mailbox walk, which is too long to write out and is checked at chosen positions.
  struct Case {
    const char* name;
    WalkKind kind;
    // Counts from zero over the rows the walk tells. For mailboxes, index 1 is User 101, because
    // the skipped system mailboxes do not count.
    unsigned index;
    std::function<CComPtr<CComObject<CRecordingProcessorSink>>()> run;
    std::vector<std::u16string> events;
  };
  const std::vector<Case> cases = {
      {"server",
       WalkKind::Servers,
       0,
       [&] { return RunOrganisation(S_FALSE); },
       {u"start", u"item error 80004005", u"EXCH2", u"finish"}},
      {"mailbox", WalkKind::Mailboxes, 1, [&] { return RunServer(exch1, true, S_FALSE); }, {}},
      {"public folder",
       WalkKind::Folders,
       1,
       [&] { return RunPublicFolders(S_FALSE); },
       {u"start", u"Company News", u"item error 80004005", u"finish"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting before arming leaves just this case's fault active, so a row lost in one case
    // cannot also be lost in the next.
    FaultInjector::Instance().Reset();
    FaultInjector::Instance().FailRow(c.kind, c.index, MAPI_E_CALL_FAILED);
    auto sink = c.run();
    if (c.events.empty()) {  // the mailbox walk: the second user is told as lost, the others come
      // The lost user still takes up one event: start, 45 entries and finish make 47. Here
      // events[1] is User 100, events[2] the error for User 101 and events[3] User 102.
      ASSERT_EQ(sink->events.size(), size_t{kUsers + 2});
      EXPECT_EQ(sink->events[2], u"item error 80004005");
      EXPECT_EQ(sink->events[3], u"User 102");
    } else {
      EXPECT_EQ(sink->events, c.events);
    }
  }
  // From here on failures must come from the lookups themselves and not from a fault still armed
  // by the last case.
  FaultInjector::Instance().Reset();

  // A server the organisation does not have ends the walk with OnError; with
  // nobody to tell, Process answers the failure itself.
  auto unknown = ServerObject(u"NOSUCH", u"/o=Org/cn=NOSUCH");
  // 8004010F is MAPI_E_NOT_FOUND. Since the sink has been told, Process answers S_FALSE, and
  // finish still follows the error so that the listener knows the walk is over.
  EXPECT_EQ(RunServer(unknown, true, S_FALSE)->events,
            (std::vector<std::u16string>{u"start", u"error 8004010F", u"finish"}));
  // The same unknown server without a sink: no callback can carry the failure, so it comes back as
  // the result of Process.
  auto lonely = MakeAs<IExchangeServerProcessor, CExchangeServerProcessor>();
  EXPECT_EQ(lonely->Process(), E_UNEXPECTED) << "no server given";
  ASSERT_EQ(lonely->put_Server(unknown), S_OK);
  EXPECT_EQ(lonely->Process(), MAPI_E_NOT_FOUND);
  // A zero property tag is refused when it is added, before any walk could use it.
  EXPECT_EQ(lonely->AddColumn(0), MAPI_E_INVALID_PARAMETER);
  ULONG cookie = 7;
  EXPECT_EQ(lonely->Advise(nullptr, &cookie), E_POINTER);

  // No organisation at all.
  std::filesystem::remove(OrgDatabase::DefaultPath());
  // 80040115 is MAPI_E_NETWORK_ERROR, the code get_Organization also answers when the organisation
  // is gone.
  EXPECT_EQ(RunOrganisation(S_FALSE)->events, (std::vector<std::u16string>{u"start", u"error 80040115", u"finish"}));
}

TEST_F(FennickOrganisationTest, MailboxTableIsReadInRowsOfTwentyWithTheSystemMailboxes) {
  auto session = LoggedOnSession();
  CComPtr<IFennickMailStore> store;
  ASSERT_EQ(session->get_MailStore(&store), S_OK);
  // The table interface belongs to the underlying MAPI store and not to the wrapper object, so the
  // store is fetched first and then queried for IExchangeManageStore.
  CComPtr<IUnknown> mapiStore;
  ASSERT_EQ(store->get_MAPIObject(&mapiStore), S_OK);
  CComQIPtr<IExchangeManageStore> manage(mapiStore);
  ASSERT_TRUE(manage);

  // As the work-list build reads it: the lower-cased DN, two columns, sorted
  // by display name, 20 rows at a time.
  std::string dn = Utf16ToAnsi(kExch1Dn);
  // tolower is undefined for negative values other than EOF, so a char is made unsigned before the
  // call.
  for (char& c : dn) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  CComPtr<IMAPITable> table;
  ASSERT_EQ(manage->GetMailboxTable(dn.data(), &table, MAPI_UNICODE), S_OK);
  // The macro declares a structure with room for two tags and the same layout as SPropTagArray,
  // which is why the cast below works. The order here fixes lpProps[0] as the name and lpProps[1]
  // as the address.
  SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
  // TBL_BATCH lets the table put the work off until rows are asked for, so a problem with columns
  // or sort order may first show in QueryRows.
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), TBL_BATCH), S_OK);
  SortBuilder sort;
  ASSERT_EQ(table->SortTable(sort.Key(PR_DISPLAY_NAME_W, TABLE_SORT_ASCEND).Get(), TBL_BATCH), S_OK);

  std::vector<ULONG> batches;
  std::vector<std::u16string> names, emails;
  // The end of the table is not an error: QueryRows answers S_OK with an empty row set. That last
  // round is counted too, hence the 0 that closes the list of batches.
  for (;;) {
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table->QueryRows(20, 0, &rows), S_OK);
    batches.push_back(rows->cRows);
    for (ULONG r = 0; r < rows->cRows; ++r) {
      ASSERT_EQ(rows->aRow[r].cValues, 2u);
      ASSERT_EQ(rows->aRow[r].lpProps[0].ulPropTag, PR_DISPLAY_NAME_W);
      // The strings are copied out here because the row memory is gone after FreeProws.
      names.emplace_back(rows->aRow[r].lpProps[0].Value.lpszW);
      emails.emplace_back(rows->aRow[r].lpProps[1].Value.lpszW);
    }
    // Noted before the row set is freed, since cRows lies in that same memory.
    bool done = rows->cRows == 0;
    FreeProws(rows);
    if (done) break;
  }
  EXPECT_EQ(batches, (std::vector<ULONG>{20, 20, 8, 0}));
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Sorting changes the store's order: "SMTP" comes before "System" because M sorts before y, and
  // "System Attendant" comes before "SystemMailbox" because a space sorts before M.
  EXPECT_EQ(names[0].rfind(u"SMTP (EXCH1-{", 0), 0u);
  EXPECT_EQ(names[1], u"System Attendant");
  EXPECT_EQ(names[2].rfind(u"SystemMailbox{", 0), 0u);
  EXPECT_EQ(names[3], u"User 100");
  EXPECT_EQ(emails[3], u"/o=Org/cn=Recipients/cn=user100");
  // The address carries the server's DN in its stored spelling, although the table was asked for
  // with the lower-cased one.
  EXPECT_EQ(emails[1], std::u16string(kExch1Dn) + u"/cn=Microsoft System Attendant");

  // Without MAPI_UNICODE the text columns are 8-bit.
  CComPtr<IMAPITable> ansi;
  ASSERT_EQ(manage->GetMailboxTable(dn.data(), &ansi, 0), S_OK);
  LPSRowSet first = nullptr;
  // Neither columns nor a sort order were set on this table. The display name is the first column
  // by default, and the first row is the System Attendant as in the store's own order.
  ASSERT_EQ(ansi->QueryRows(1, 0, &first), S_OK);
  ASSERT_EQ(first->cRows, 1u);
  EXPECT_EQ(first->aRow[0].lpProps[0].ulPropTag, PR_DISPLAY_NAME_A);
  EXPECT_STREQ(first->aRow[0].lpProps[0].Value.lpszA, "System Attendant");
  FreeProws(first);

  // Bad input fails cleanly, with no table.
  char unknownDn[] = "/o=Org/cn=Servers/cn=NOSUCH";
  char empty[] = "";
  struct Case {
    char* dn;
    ULONG flags;
    HRESULT hr;
  };
  // The last case passes a good DN with a flag the call does not take, so the flag alone must
  // cause the refusal. Null and empty names give the same error.
  for (const Case& c :
       {Case{unknownDn, MAPI_UNICODE, MAPI_E_NOT_FOUND}, Case{empty, MAPI_UNICODE, MAPI_E_INVALID_PARAMETER},
        Case{nullptr, 0, MAPI_E_INVALID_PARAMETER}, Case{dn.data(), 0x4, MAPI_E_UNKNOWN_FLAGS}}) {
    // A new pointer for each case, so a table left by one call could not be mistaken for the
    // result of another.
    CComPtr<IMAPITable> none;
    EXPECT_EQ(manage->GetMailboxTable(c.dn, &none, c.flags), c.hr);
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_EQ(manage->GetMailboxTable(dn.data(), nullptr, 0), MAPI_E_INVALID_PARAMETER);
}

TEST_F(FennickOrganisationTest, OpenMailboxLogsOnByDistinguishedNameAndWalksTheFolders) {
  // A mailbox may be named by display name, by address or by both, and an empty string leaves that
  // part out. The last field is the display name expected in the opened store.
  struct Case {
    const char16_t* server;
    const char16_t* mailbox;
    const char16_t* address;
    const char16_t* opened;  // nullptr: MAPI_E_NOT_FOUND
  };
  // The lower-case "exch1" shows that the server's name is matched without regard to case. The
  // last two rows name users who exist on EXCH1, so the failure comes from the server given.
  const Case cases[] = {
      {u"exch1", u"", u"/o=Org/cn=Recipients/cn=user112", u"User 112"},  // the mailbox table's address
      {u"EXCH1", u"User 113", u"user113@example.com", u"User 113"},      // the page's name and address
      {u"EXCH2", u"Carol Cook", u"", u"Carol Cook"},
      {u"EXCH2", u"", u"/o=Org/cn=Recipients/cn=user112", nullptr},  // not on that server
      {u"NOSUCH", u"User 112", u"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(std::u16string(c.server) + u" " + c.mailbox + u" " + c.address));
    // A new session for each case keeps the mailbox opened by one from being found by the next.
    auto session = LoggedOnSession();
    // The session is already logged on to its profile's own mailbox; after this call get_MailStore
    // answers the newly opened one. The second argument names EXCH1 in all cases, yet Carol's
    // mailbox on EXCH2 opens, so the first argument picks the server.
    HRESULT hr = session->OpenMailbox(CComBSTR(c.server),
                                      CComBSTR(std::u16string(kExch1Dn).append(u"/cn=Microsoft Private MDB").c_str()),
                                      CComBSTR(c.mailbox), CComBSTR(c.address));
    if (!c.opened) {
      EXPECT_EQ(hr, MAPI_E_NOT_FOUND);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    CComPtr<IFennickMailStore> store;
    ASSERT_EQ(session->get_MailStore(&store), S_OK);
    CComQIPtr<IFennickMailStore2> store2(store);
    CComBSTR name;
    ASSERT_EQ(store2->get_MailboxName(&name), S_OK);
    EXPECT_EQ(Text(name), c.opened);

    // Joining the names into one string compares both the set of folders and their order in a
    // single check.
    std::u16string folders;
    for (auto& folder : TopFolders(store)) {
      CComBSTR folderName;
      ASSERT_EQ(folder->get_DisplayName(&folderName), S_OK);
      folders += Text(folderName) + u";";
    }
    EXPECT_EQ(folders,
              u"Inbox;Outbox;Sent Items;Deleted Items;Drafts;Junk E-mail;Calendar;Tasks;Contacts;Journal;Notes;");
    EXPECT_EQ(session->Logoff(), S_OK);
  }
}

TEST_F(FennickOrganisationTest, ProfilesBelongToTheProcessAccountWhoeverImpersonates) {
  auto session = LoggedOnSession();  // the profile "Quenmar TV" of the process's account
  {
    // The impersonation lasts until the end of this block, so the logon, the mailbox lookup and
    // the deletion all run on a thread that acts as carol.
    ImpersonationScope client(ThreadIdentity::FromAccount(u"TARVEL\\carol"));
    auto other = MakeAs<IFennickMailSession2, CFennickMailSession>();
    // Would fail if profiles were looked up under the thread's identity, because the profile was
    // made for the process account.
    EXPECT_EQ(other->Logon(CComBSTR(u"Quenmar TV")), S_OK);
    CComPtr<IFennickMailStore> store;
    ASSERT_EQ(other->get_MailStore(&store), S_OK);
    CComBSTR name;
    ASSERT_EQ(CComQIPtr<IFennickMailStore2>(store)->get_MailboxName(&name), S_OK);
    EXPECT_EQ(Text(name), u"User 107") << "the process account's own mailbox";
    EXPECT_EQ(other->DeleteProfile(CComBSTR(u"Quenmar TV")), S_OK);
  }
  auto again = MakeAs<IFennickMailSession2, CFennickMailSession>();
  // Back under the process's own identity the profile is gone. The deletion made while
  // impersonating therefore reached the process account's profiles and not a separate set for
  // carol.
  EXPECT_EQ(again->Logon(CComBSTR(u"Quenmar TV")), MAPI_E_LOGON_FAILED);
}

// The advise interfaces are called back across processes (the processors run
// in the service, the sinks in the configuration program): each has its
// generated proxy and stub, and a call through them reaches the sink whole.
TEST_F(FennickOrganisationTest, AdviseInterfacesHaveProxiesAndStubs) {
  // Stands in for the connection between two processes: a call on the proxy arrives in ChannelCall
  // and is passed at once to the stub, which calls the real sink. Target and entry are plain
  // pointers, so both must outlive the channel.
  class Loopback : public qn::ProxyChannel {
   public:
    Loopback(IUnknown* target, const qn::ProxyStubEntry* entry) : m_target(target), m_entry(entry) {}
    HRESULT ChannelQueryInterface(REFIID riid, void** ppv) override { return m_target->QueryInterface(riid, ppv); }
    // Fixed counts: the proxy's references do not touch the target, which is kept alive by the
    // smart pointer in the test.
    ULONG ChannelAddRef() override { return 2; }
    ULONG ChannelRelease() override { return 1; }
    HRESULT ChannelCall(const qn::typelib::InterfaceInfo&, int slot, void** argv) override {
      return m_entry->stub(m_target, slot, argv);
    }

   private:
    IUnknown* m_target;
    const qn::ProxyStubEntry* m_entry;
  };
  auto sink = Make<CRecordingProcessorSink>();
  // No Advise takes place here, so the cookie is set by hand to the value that the calls below
  // pass.
  sink->cookie = 5;
  for (const IID* iid : {&IExchangeOrganizationProcessorAdvise::kIID, &IExchangeServerProcessorAdvise::kIID,
                         &IExchangePublicFolderProcessorAdvise::kIID}) {
    const qn::ProxyStubEntry* entry = qn::FindProxyStub(*iid);
    ASSERT_NE(entry, nullptr);
    CComPtr<IUnknown> target;
    ASSERT_EQ(sink->QueryInterface(*iid, reinterpret_cast<void**>(&target)), S_OK);
    Loopback channel(target, entry);
    // The proxy works through the channel and is declared after it, so it is destroyed first.
    std::unique_ptr<qn::ProxyObject> proxy = entry->createProxy(channel);
    // Interface() is taken as the common advise interface whichever of the three is under test.
    // This holds as long as all three have the same methods in the same slots.
    auto* advise = static_cast<IExchangeProcessorAdvise*>(static_cast<void*>(proxy->Interface()));
    EXPECT_EQ(advise->OnStart(5), S_OK);
    EXPECT_EQ(advise->OnItem(5, ServerObject(u"EXCH9", u"/o=Org/cn=EXCH9")), S_OK);
    // The detail text travels with the call, but the recorded event shows the code alone. For
    // OnError below, a null detail must arrive as null, and it is recorded as "(no detail)".
    EXPECT_EQ(advise->OnItemError(5, MAPI_E_NOT_FOUND, u"lost"), S_OK);
    EXPECT_EQ(advise->OnError(5, E_ACCESSDENIED, nullptr), S_OK);
    EXPECT_EQ(advise->OnFinish(5), S_OK);
  }
  std::vector<std::u16string> once = {u"start", u"EXCH9", u"item error 8004010F", u"error 80070005 (no detail)",
                                      u"finish"};
  // One sink receives the calls of all three interfaces, so its events are the same five, three
  // times over.
  std::vector<std::u16string> thrice;
  for (int i = 0; i < 3; ++i) thrice.insert(thrice.end(), once.begin(), once.end());
  EXPECT_EQ(sink->events, thrice);
}

// An organisation made by the administration tool, read the way the
// configuration program and the service read it.
class AdminBuiltOrganisationTest : public FennickOrganisationTest {
 protected:
  // Does not call the base SetUp, so no organisation exists until a test runs create-org, and m_db
  // remains null.
  void SetUp() override { FaultInjector::Instance().Reset(); }

  // Runs one command of the tool in this process with empty input. On failure the tool's error
  // text is shown, and the returned code lets the caller's ASSERT stop the test.
  static int Admin(std::vector<std::string> args) {
    std::istringstream in;
    std::ostringstream out, err;
    int code = admin::AdminTool(in, out, err).Run(args);
    EXPECT_EQ(code, 0) << err.str();
    return code;
  }
};

TEST_F(AdminBuiltOrganisationTest, ProcessorsMailboxTableAndLogonSeeWhatTheToolMade) {
  // The order matters: the server must exist before a mailbox can be added to it, and both before
  // sample data is generated.
  ASSERT_EQ(Admin({"create-org", "Contoso", "First Administrative Group", "EXCH1"}), 0);
  // The test process's own account gets a mailbox, so that a default profile opens it.
  ASSERT_EQ(Admin({"add-mailbox", "EXCH1", "Administrator", "Administrator", "--password", "Adm1n!pass"}), 0);
  ASSERT_EQ(Admin({"generate-sample", "EXCH1", "--mailboxes", "24", "--messages", "3", "--public-items", "2"}), 0);

  auto organisation = RunOrganisation();
  ASSERT_EQ(organisation->events, (std::vector<std::u16string>{u"start", u"EXCH1", u"finish"}));
  CComQIPtr<IFennickExchangeServer> exch1(organisation->items[0]);
  CComBSTR serverDn;
  ASSERT_EQ(exch1->get_LegacyDN(&serverDn), S_OK);
  auto users = RunServer(exch1, true);
  // Administrator and the 24 generated mailboxes; the system mailboxes are left out.
  ASSERT_EQ(users->items.size(), 25u);
  auto folders = RunPublicFolders();
  EXPECT_GT(folders->items.size(), 0u);

  // The server's mailbox table, 20 rows at a time, with the system mailboxes.
  auto session = LoggedOnSession();
  CComPtr<IFennickMailStore> own;
  ASSERT_EQ(session->get_MailStore(&own), S_OK);
  CComPtr<IUnknown> mapiStore;
  ASSERT_EQ(own->get_MAPIObject(&mapiStore), S_OK);
  CComQIPtr<IExchangeManageStore> manage(mapiStore);
  ASSERT_TRUE(manage);
  std::string dn = Utf16ToAnsi(Text(serverDn));
  CComPtr<IMAPITable> table;
  ASSERT_EQ(manage->GetMailboxTable(dn.data(), &table, MAPI_UNICODE), S_OK);
  SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W}};
  ASSERT_EQ(table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), TBL_BATCH), S_OK);
  std::vector<ULONG> batches;
  std::vector<std::u16string> addresses;
  for (bool done = false; !done;) {
    LPSRowSet rows = nullptr;
    ASSERT_EQ(table->QueryRows(20, 0, &rows), S_OK);
    batches.push_back(rows->cRows);
    for (ULONG r = 0; r < rows->cRows; ++r) addresses.emplace_back(rows->aRow[r].lpProps[1].Value.lpszW);
    done = rows->cRows == 0;
    FreeProws(rows);
  }
  // 25 users and 3 system mailboxes make 28 rows: 20, then 8, then the empty set that ends the
  // loop.
  EXPECT_EQ(batches, (std::vector<ULONG>{20, 8, 0}));

  // A generated mailbox opened by its distinguished name, its folders walked.
  CComQIPtr<IFennickMailStore> generated(users->items.back());
  CComVariant address;
  ASSERT_EQ(generated->get_Property(PR_EMAIL_ADDRESS_W, &address), S_OK);
  // The processor and the mailbox table must give the same address for a mailbox, since the page
  // reads one and the work-list build the other.
  ASSERT_NE(std::find(addresses.begin(), addresses.end(), std::u16string(address.bstrVal)), addresses.end());
  ASSERT_EQ(session->OpenMailbox(CComBSTR(u"EXCH1"), CComBSTR((Text(serverDn) + u"/cn=Microsoft Private MDB").c_str()),
                                 CComBSTR(u""), CComBSTR(address.bstrVal)),
            S_OK);
  CComPtr<IFennickMailStore> store;
  ASSERT_EQ(session->get_MailStore(&store), S_OK);
  LONG items = 0;
  std::vector<std::u16string> names;
  for (auto& folder : TopFolders(store)) {
    CComBSTR name;
    ASSERT_EQ(folder->get_DisplayName(&name), S_OK);
    names.push_back(Text(name));
    CComVariant count;
    // A folder that does not answer the property is passed over, because count would then hold no
    // number to add.
    if (folder->get_Property(PR_CONTENT_COUNT, &count) == S_OK) items += count.lVal;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), u"Inbox"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), u"Sent Items"), names.end());
  EXPECT_GT(items, 0);
  EXPECT_EQ(session->Logoff(), S_OK);
}

// ExchangeServices on a machine with the transaction library registered: a
// real TransactionLogger writes what DefragmentStores reports.
class ExchangeServicesTest : public FennickOrganisationTest {
 protected:
  void SetUp() override {
    // The base comes first because it builds the organisation in the test root. The library must
    // be registered before Defragment asks COM for a logger.
    FennickOrganisationTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(qn::test::RegisterServerLibrary(LEDGERLINE_LIBRARY), S_OK);
    std::filesystem::create_directories(MapWindowsPath(u"C:\\Logs"));
  }
  void TearDown() override {
    // COM is closed last, as the counterpart of CoInitializeEx in SetUp. The interface pointers of
    // a test are locals and are already released by then.
    FennickOrganisationTest::TearDown();
    CoUninitialize();
  }

  // Whether this machine counts as an Exchange server depends on the computer name set here, so
  // tests call it before asking the services.
  static void NameComputer(const std::u16string& name) {
    Directory::Open().CreateDomain(DomainInfo{u"example.local", u"EXAMPLE", name});
  }

  // Runs DefragmentStores into a new logger writing `file`; answers the log.
  std::u16string Defragment(IFennickExchangeServices* services, const std::u16string& file, VARIANT_BOOL* ok) {
    CComPtr<ITransactionLogger> logger;
    EXPECT_EQ(logger.CoCreateInstance(CLSID_TransactionLogger), S_OK);
    EXPECT_EQ(logger->put_FileName(CComBSTR(file.c_str())), S_OK);
    // Problems with the stores do not make the call itself fail: it answers S_OK, and ok tells
    // whether all went well.
    EXPECT_EQ(services->DefragmentStores(logger, ok), S_OK);
    // The logger is let go before the file is read, so that the log is finished and closed by
    // then.
    logger.Release();
    std::ifstream in(MapWindowsPath(file), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text(bytes.size() / 2, u'\0');
    // The log is UTF-16 with the low byte first: 50 00 becomes U+0050, "P". The casts to unsigned
    // char matter, because a byte such as E9 would otherwise be extended to FFE9 and spoil the
    // high half.
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return text;
  }
};

TEST_F(ExchangeServicesTest, IsExchangeServerFollowsTheComputerName) {
  auto services = MakeAs<IFennickExchangeServices, CExchangeServices>();
  // Starts with the opposite of the expected answer, so the check passes only if the call really
  // writes the value.
  VARIANT_BOOL is = VARIANT_TRUE;
  ASSERT_EQ(services->get_IsExchangeServer(&is), S_OK);
  EXPECT_EQ(is, VARIANT_FALSE) << "the default computer is no server of this organisation";
  // Lower case on purpose: the server is stored as EXCH2, so the comparison must ignore case.
  NameComputer(u"exch2");
  ASSERT_EQ(services->get_IsExchangeServer(&is), S_OK);
  EXPECT_EQ(is, VARIANT_TRUE);
  std::filesystem::remove(OrgDatabase::DefaultPath());
  // A missing organisation is no error for this property, unlike for get_Organization: the call
  // succeeds and answers false.
  ASSERT_EQ(services->get_IsExchangeServer(&is), S_OK);
  EXPECT_EQ(is, VARIANT_FALSE) << "no organisation at all";
  EXPECT_EQ(services->get_IsExchangeServer(nullptr), E_POINTER);

  // Defragmenting on a computer that is no Exchange server is a problem, told in the log.
  m_db = OrgDatabase::Create(OrgDatabase::DefaultPath());
  VARIANT_BOOL ok = VARIANT_TRUE;
  std::u16string log = Defragment(services, u"C:\\Logs\\none.log", &ok);
  EXPECT_EQ(ok, VARIANT_FALSE);
  EXPECT_NE(log.find(u"Problem: this computer is not an Exchange server"), std::u16string::npos) << ToUtf8(log);
  EXPECT_NE(log.find(u"Defragmentation finished with 1 problem.\r\n"), std::u16string::npos);
  EXPECT_EQ(services->DefragmentStores(nullptr, &ok), E_POINTER);
}

TEST_F(ExchangeServicesTest, DefragmentStoresCompactsForRealAndReportsIntoTheLogger) {
  // DefragmentStores works on the stores of this computer, so its name must be that of the server
  // holding the bulky messages.
  NameComputer(u"EXCH1");
  // Bulky messages that are deleted again leave free pages to reclaim.
  int64_t user = m_db->FindMailbox(m_db->FindServer(u"EXCH1")->id, u"User 100", u"")->id;
  int64_t inbox = m_db->DefaultFolder(user, FolderRole::Inbox)->id;
  std::vector<int64_t> bulky;
  m_db->InTransaction([&] {
    // 40 attachments of 100,000 bytes make the 4,000,000 bytes that the size checks below are
    // based on.
    for (int i = 0; i < 40; ++i)
      bulky.push_back(m_db->CreateMessage(
          inbox, {{PROP_ID(PR_SUBJECT_W), PropValue::Text(u"bulky")}},
          {{{PROP_ID(PR_ATTACH_DATA_BIN), PropValue::Binary(std::vector<uint8_t>(100000, static_cast<uint8_t>(i)))}}}));
  });
  m_db->DeleteMessages(bulky);
  // Every file of the organisation: the mailbox's messages are in a file of its own.
  const std::vector<std::filesystem::path> files = m_db->Files();
  ASSERT_GT(files.size(), 1u);
  auto sizeOnDisk = [&] {
    uintmax_t total = 0;
    for (const auto& file : files) {
      std::error_code ec;
      // Recent writes may still sit in SQLite's write-ahead log beside the database, so its size
      // is counted too. The error_code form is used because that file may be absent, which then
      // counts as 0.
      uintmax_t wal = std::filesystem::file_size(file.string() + "-wal", ec);
      total += std::filesystem::file_size(file) + (ec ? 0 : wal);
    }
    return total;
  };
  uintmax_t before = sizeOnDisk();
  // Deleting the messages has not made the files smaller, so there is really something to reclaim.
  ASSERT_GT(before, 4000000u);

  auto services = MakeAs<IFennickExchangeServices, CExchangeServices>();
  VARIANT_BOOL ok = VARIANT_FALSE;
  std::u16string log = Defragment(services, u"C:\\Logs\\defrag.log", &ok);
  EXPECT_EQ(ok, VARIANT_TRUE) << ToUtf8(log);
  // At least three quarters of the deleted messages' 4,000,000 bytes are
  // given back (the files of the other mailboxes, empty, stay as they are).
  EXPECT_GT(before - sizeOnDisk(), 3000000u);
  EXPECT_NE(log.find(u"Defragmenting the Exchange stores of EXCH1.\r\n"), std::u16string::npos) << ToUtf8(log);
  EXPECT_NE(log.find(u"Store \"Mailbox Store (EXCH1)\" is taken offline"), std::u16string::npos);
  EXPECT_NE(log.find(u"Compacted organisation.db: "), std::u16string::npos);
  EXPECT_NE(log.find(u" bytes after.\r\n"), std::u16string::npos);
  EXPECT_NE(log.find(u"Defragmentation finished with 0 problems.\r\n"), std::u16string::npos);
  // The search is case-sensitive: "Problem" begins a line that reports one, while the closing "0
  // problems" does not match.
  EXPECT_EQ(log.find(u"Problem"), std::u16string::npos);

  // The organisation still works afterwards.
  EXPECT_EQ(RunOrganisation()->items.size(), 2u);
}

}  // namespace
}  // namespace qn::store
