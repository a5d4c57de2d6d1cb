// The engine's questions to the control, answered from the selection lists,
// the own-mailbox flag and the stopping flag.
#include <string>
#include <vector>

#include "CTarvelControl.h"
#include "IDispatchImpl.h"
#include "InProcessServiceTest.h"
#include "WideString.h"

namespace {

// A mailbox or public-folder store that tells its names and nothing else.
class CNamedStore : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IFennickMailStore2> {
 public:
  // Both store interfaces are listed, so a query for the older one and a query for the newer one
  // reach the same object.
  BEGIN_COM_MAP(CNamedStore)
    COM_INTERFACE_ENTRY(IFennickMailStore2)
    COM_INTERFACE_ENTRY(IFennickMailStore)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static CComPtr<IFennickMailStore> Make(std::u16string mailbox, std::u16string server, bool isPublic = false) {
    // CreateInstance leaves the reference count at zero. The fields are filled in through the raw
    // pointer, and the returned smart pointer then takes the first reference, which from then on
    // owns the store.
    CComObject<CNamedStore>* store = nullptr;
    CComObject<CNamedStore>::CreateInstance(&store);
    store->m_mailbox = std::move(mailbox);
    store->m_server = std::move(server);
    store->m_public = isPublic;
    return CComPtr<IFennickMailStore>(store);
  }

  // CopyTo allocates a string for the caller, who frees it; the member stays with the store.
  STDMETHODIMP get_MailboxName(BSTR* pName) override { return CComBSTR(std::u16string_view(m_mailbox)).CopyTo(pName); }
  STDMETHODIMP get_ServerName(BSTR* pName) override { return CComBSTR(std::u16string_view(m_server)).CopyTo(pName); }
  STDMETHODIMP get_IsPublicFolderStore(VARIANT_BOOL* pIsPublic) override {
    *pIsPublic = m_public ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // The remaining members answer E_NOTIMPL, so a question that asked the store for more than its
  // names and its public flag would get a failure and not an invented value.
  STDMETHODIMP get_RootFolder(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_InboxFolder(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_OutboxFolder(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_SentItemsFolder(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_DeletedItemsFolder(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_DraftsFolder(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_JunkEmailFolder(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_NamedProperties(IFennickNamedProperties**) override { return E_NOTIMPL; }
  STDMETHODIMP get_Property(ULONG, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP get_MAPIObject(IUnknown**) override { return E_NOTIMPL; }
  STDMETHODIMP get_Session(IFennickMailSession**) override { return E_NOTIMPL; }
  STDMETHODIMP get_CalendarFolder(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_TasksFolder(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_SkippedFolderA(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP get_SkippedFolderB(IFennickMailFolder**) override { return E_NOTIMPL; }
  STDMETHODIMP Reset() override { return E_NOTIMPL; }

 private:
  std::u16string m_mailbox;
  std::u16string m_server;
  // False means a mailbox store; only a caller that passes true to Make gets a public-folder
  // store.
  bool m_public = false;
};

// A folder that tells its entry identifier and nothing else.
class CIdentifiedFolder : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IFennickMailFolder> {
 public:
  BEGIN_COM_MAP(CIdentifiedFolder)
    COM_INTERFACE_ENTRY(IFennickMailFolder)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static CComPtr<IFennickMailFolder> Make(std::u16string entryId) {
    // Same ownership as in CNamedStore::Make: the object starts with no reference and the returned
    // pointer takes the first one.
    CComObject<CIdentifiedFolder>* folder = nullptr;
    CComObject<CIdentifiedFolder>::CreateInstance(&folder);
    folder->m_entryId = std::move(entryId);
    return CComPtr<IFennickMailFolder>(folder);
  }

  // The identifier is all a question can learn here, so a folder can be matched with a list entry
  // by this text alone.
  STDMETHODIMP get_EntryID(BSTR* pEntryId) override {
    return CComBSTR(std::u16string_view(m_entryId)).CopyTo(pEntryId);
  }
  STDMETHODIMP get_DisplayName(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_ContainerClass(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP get_Property(ULONG, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP get_MailStore(IFennickMailStore**) override { return E_NOTIMPL; }
  STDMETHODIMP get_Session(IFennickMailSession**) override { return E_NOTIMPL; }
  STDMETHODIMP get_SubFolders(IFennickFolderList**) override { return E_NOTIMPL; }
  STDMETHODIMP get_Messages(IFennickMessageList**) override { return E_NOTIMPL; }

 private:
  std::u16string m_entryId;
};

class QuestionsTest : public InProcessServiceTest {
 protected:
  // The questions go to a second interface of the same control, so what a test changes through the
  // three lists is what the next question sees. The lists are fetched once and edited in place;
  // nothing has to be handed back to the control.
  void SetUp() override {
    InProcessServiceTest::SetUp();
    m_control = Create<ITarvelControl>(CLSID_TarvelControl);
    ASSERT_TRUE(m_control);
    ASSERT_EQ(S_OK, m_control->QueryInterface(IID_ITVMailboxProcessorAdvise, reinterpret_cast<void**>(&m_advise)));
    ASSERT_EQ(S_OK, m_control->get_Servers(&m_servers));
    ASSERT_EQ(S_OK, m_control->get_Mailboxes(&m_mailboxes));
    ASSERT_EQ(S_OK, m_control->get_PublicFolders(&m_publicFolders));
  }
  // The fixture lets go of its own references before the base class tears down, so none of them
  // outlives that step.
  void TearDown() override {
    m_advise.Release();
    m_servers.Release();
    m_mailboxes.Release();
    m_publicFolders.Release();
    m_control.Release();
    InProcessServiceTest::TearDown();
  }

  // The status is set on the item that Add returned, which is the listed item itself, so no second
  // store is needed. A failed ASSERT leaves only this helper; the test that called it goes on.
  void AddServer(const char16_t* name, ProcessingStatus status) {
    CComPtr<ITarvelServer> server;
    ASSERT_EQ(S_OK, m_servers->Add(Text(name), &server));
    ASSERT_EQ(S_OK, server->put_SelectedForProcessing(status));
  }
  // EXPECT is used here because ASSERT needs a function that returns void. With the default server
  // the entry is tied to no server until a test or a user question names one.
  CComPtr<ITarvelMailbox> AddMailbox(const char16_t* name, ProcessingStatus status, const char16_t* server = u"") {
    CComPtr<ITarvelMailbox> mailbox;
    EXPECT_EQ(S_OK, m_mailboxes->Add(Text(name), &mailbox));
    EXPECT_EQ(S_OK, mailbox->put_SelectedForProcessing(status));
    EXPECT_EQ(S_OK, mailbox->put_Server(Text(server)));
    return mailbox;
  }
  // Takes the list as a parameter because it fills both the public folders and a mailbox's
  // excluded folders.
  static void AddFolder(ITarvelFolderList* list, const char16_t* entryId, ProcessingStatus status) {
    CComPtr<ITarvelFolder> folder;
    ASSERT_EQ(S_OK, list->Add(Text(entryId), &folder));
    ASSERT_EQ(S_OK, folder->put_SelectedForProcessing(status));
  }

  VARIANT_BOOL Mailbox(const char16_t* mailbox, const char16_t* server) {
    // 7 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that reports success without
    // writing an answer fails the caller's comparison.
    VARIANT_BOOL answer = 7;
    EXPECT_EQ(S_OK, m_advise->QueryProcessMailbox(CNamedStore::Make(mailbox, server), &answer));
    return answer;
  }
  VARIANT_BOOL User(const char16_t* user, const char16_t* server) {
    VARIANT_BOOL answer = 7;
    EXPECT_EQ(S_OK, m_advise->QueryProcessUser(Text(user), Text(server), &answer));
    return answer;
  }
  // The answers of QueryProcessFolder and QueryProcessSubFolders.
  std::pair<VARIANT_BOOL, VARIANT_BOOL> Folder(IFennickMailStore* store, const char16_t* entryId) {
    // One folder object is put to both questions, so the two answers differ only by what was
    // asked.
    const CComPtr<IFennickMailFolder> folder = CIdentifiedFolder::Make(entryId);
    VARIANT_BOOL items = 7, subFolders = 7;
    EXPECT_EQ(S_OK, m_advise->QueryProcessFolder(store, folder, &items));
    EXPECT_EQ(S_OK, m_advise->QueryProcessSubFolders(store, folder, &subFolders));
    return {items, subFolders};
  }

  CComPtr<ITarvelControl> m_control;
  CComPtr<ITVMailboxProcessorAdvise> m_advise;
  CComPtr<ITarvelServerList> m_servers;
  CComPtr<ITarvelMailboxList> m_mailboxes;
  CComPtr<ITarvelFolderList> m_publicFolders;
};

constexpr VARIANT_BOOL T = VARIANT_TRUE;
constexpr VARIANT_BOOL F = VARIANT_FALSE;

TEST_F(QuestionsTest, MailboxesAndUsersFollowTheirEntryOrElseTheirServer) {
  // Without any server, no store is processed, whatever its own entry says;
  // the user question still asks the entry.
  AddMailbox(u"Checked User", PSChecked);
  EXPECT_EQ(F, Mailbox(u"Checked User", u"EXCH1"));
  // Asked in small letters on purpose: the entry was added as "Checked User" and must be found all
  // the same.
  EXPECT_EQ(T, User(u"checked user", u"exch1"));

  // Partially checked counts as a yes for mailboxes without an entry of their own; the "No Entry"
  // rows below rest on this.
  AddServer(u"EXCH1", PSPartiallyChecked);
  AddServer(u"EXCH2", PSNotChecked);
  AddMailbox(u"Unchecked User", PSNotChecked);
  AddMailbox(u"Partial User", PSPartiallyChecked);
  // The value is stored as given and then counts as a no. On EXCH1 a mailbox without an entry
  // would get a yes, so the F in its row comes from the entry.
  AddMailbox(u"Odd Status", static_cast<ProcessingStatus>(7));
  // Keys fold A to Z only, as the work list hands them out: a non-ASCII
  // capital stays and still finds its own entry.
  AddMailbox(u"Élise Unchecked", PSNotChecked);
  struct Case {
    const char16_t* mailbox;
    const char16_t* server;
    VARIANT_BOOL answer;
  };
  // An entry outranks the server: "Checked User" gets T on the unchecked EXCH2, and "Unchecked
  // User" gets F on EXCH1. Without an entry the server decides: EXCH1 gives T, EXCH2 gives F, and
  // EXCH9, which is not in the list, gives F as well.
  for (const Case& c : {
           Case{u"Checked User", u"EXCH2", T},
           Case{u"Unchecked User", u"EXCH1", F},
           Case{u"Partial User", u"EXCH2", T},
           Case{u"Odd Status", u"EXCH1", F},
           Case{u"Élise Unchecked", u"EXCH1", F},
           Case{u"No Entry", u"EXCH1", T},
           Case{u"No Entry", u"EXCH2", F},
           Case{u"No Entry", u"EXCH9", F},
       }) {
    SCOPED_TRACE(qn::ToUtf8(c.mailbox) + " on " + qn::ToUtf8(c.server));
    EXPECT_EQ(c.answer, Mailbox(c.mailbox, c.server));
    // The work list asks with lower-cased names.
    std::u16string user(c.mailbox), server(c.server);
    // Adding 32 turns "A" (0x41) into "a" (0x61). "É" (0xC9) lies outside the range and stays, so
    // the user asked for is "Élise unchecked".
    for (char16_t& ch : user) ch = ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 32) : ch;
    for (char16_t& ch : server) ch = ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 32) : ch;
    // Both questions must agree on every row, although one reads the names from a store and the
    // other gets them as texts.
    EXPECT_EQ(c.answer, User(user.c_str(), server.c_str()));
  }
}

// The user question also writes: it records the server it was asked about in the mailbox's entry.
TEST_F(QuestionsTest, TheUserQuestionMovesTheEntryToTheServerAsked) {
  AddServer(u"EXCH1", PSChecked);
  const CComPtr<ITarvelMailbox> entry = AddMailbox(u"Moved User", PSChecked, u"EXCH1");
  // The order matters. The first pass names the recorded server in small letters and must leave
  // "EXCH1" alone; the second names another one and must leave "exch2" behind. Both answers are
  // yes because the entry is checked, even though exch2 is not in the server list.
  for (const char16_t* server : {u"exch1", u"exch2"}) {
    EXPECT_EQ(T, User(u"moved user", server));
    CComBSTR recorded;
    ASSERT_EQ(S_OK, entry->get_Server(&recorded));
    // The same server in other letters is left as it was.
    EXPECT_EQ(std::u16string(server) == u"exch1" ? u"EXCH1" : u"exch2", std::u16string(recorded.m_str));
  }
}

TEST_F(QuestionsTest, TheOwnMailboxIsAnsweredByItsFlag) {
  AddServer(u"EXCH1", PSChecked);
  // Two empty texts mean the own mailbox. The flag is still off, and the checked EXCH1 does not
  // turn the answer into a yes.
  EXPECT_EQ(F, User(u"", u""));
  ASSERT_EQ(S_OK, m_control->put_MyMailboxSelectedForProcessing(VARIANT_TRUE));
  EXPECT_EQ(T, User(u"", u""));
  // A user with an empty name on a real server is asked as any other.
  AddMailbox(u"", PSNotChecked);
  // The flag is on by now, so a no shows that the unchecked entry was asked and not the flag.
  EXPECT_EQ(F, User(u"", u"exch1"));
}

TEST_F(QuestionsTest, FoldersFollowThePublicListOrTheMailboxsExclusions) {
  AddServer(u"EXCH1", PSChecked);
  const CComPtr<ITarvelMailbox> mailbox = AddMailbox(u"Alice", PSChecked);
  CComPtr<ITarvelFolderList> excluded;
  // This is the mailbox's own list, not a copy: the folders added below count for Alice without
  // being put back.
  ASSERT_EQ(S_OK, mailbox->get_ExcludedFolders(&excluded));
  AddFolder(excluded, u"EX-OFF", PSNotChecked);
  AddFolder(excluded, u"EX-PART", PSPartiallyChecked);
  AddFolder(excluded, u"EX-ON", PSChecked);
  AddFolder(m_publicFolders, u"PF-OFF", PSNotChecked);
  AddFolder(m_publicFolders, u"PF-PART", PSPartiallyChecked);
  AddFolder(m_publicFolders, u"PF-ON", PSChecked);
  const CComPtr<IFennickMailStore> alice = CNamedStore::Make(u"Alice", u"EXCH1");
  const CComPtr<IFennickMailStore> bob = CNamedStore::Make(u"Bob", u"EXCH1");
  // The public flag sends questions about this store to the public list; its empty mailbox name
  // plays no part in the expected answers.
  const CComPtr<IFennickMailStore> publicStore = CNamedStore::Make(u"", u"EXCH1", true);
  // The store is a plain pointer without a reference; the three smart pointers above keep the
  // stores alive while the table is used.
  struct Case {
    IFennickMailStore* store;
    const char16_t* entryId;
    VARIANT_BOOL items;
    VARIANT_BOOL subFolders;
  };
  // The two lists work in opposite directions. The public list admits: a checked or partial folder
  // gets two yeses, an unchecked or unlisted one two noes. The exclusion list shuts out: a listed
  // folder never has its items processed, and its status only settles whether the subfolders are,
  // so "EX-OFF" closes them and "EX-PART" leaves them open. An unlisted folder of Alice's is
  // processed in full.
  for (const Case& c : {
           Case{publicStore, u"PF-ON", T, T},
           Case{publicStore, u"PF-PART", T, T},
           Case{publicStore, u"PF-OFF", F, F},
           Case{publicStore, u"PF-NONE", F, F},
           Case{alice, u"EX-OFF", F, F},
           Case{alice, u"EX-PART", F, T},
           Case{alice, u"EX-ON", F, T},
           Case{alice, u"NOT-LISTED", T, T},
           // A mailbox without an entry excludes nothing.
           Case{bob, u"EX-OFF", T, T},
       }) {
    SCOPED_TRACE(qn::ToUtf8(c.entryId));
    EXPECT_EQ(std::make_pair(c.items, c.subFolders), Folder(c.store, c.entryId));
  }
}

TEST_F(QuestionsTest, AQuestionThatCannotBeAnsweredFailsWithoutAnAnswer) {
  AddServer(u"EXCH1", PSChecked);
  VARIANT_BOOL answer = 7;
  EXPECT_EQ(E_POINTER, m_advise->QueryContinue(nullptr));
  EXPECT_EQ(E_POINTER, m_advise->QueryProcessMailbox(nullptr, &answer));
  EXPECT_EQ(E_POINTER, m_advise->QueryProcessUser(Text(u"a"), Text(u"b"), nullptr));
  EXPECT_EQ(E_POINTER, m_advise->QueryProcessFolder(CNamedStore::Make(u"A", u"B"), nullptr, &answer));
  const CComPtr<IFennickMailFolder> folder = CIdentifiedFolder::Make(u"X");
  // A question with valid arguments, for contrast: mailbox "A" has no entry and so excludes
  // nothing, which gives a yes.
  EXPECT_EQ(S_OK, m_advise->QueryProcessSubFolders(CNamedStore::Make(u"A", u"EXCH1"), folder, &answer));
  EXPECT_EQ(T, answer);
  // Set back to 7 because the call above left a yes; only then does the check after the next call
  // prove that a failing question leaves the caller's variable alone.
  answer = 7;
  EXPECT_EQ(E_POINTER, m_advise->QueryProcessSubFolders(nullptr, folder, &answer));
  EXPECT_EQ(7, answer);
  VARIANT_BOOL proceed = 7;
  // Nothing in this test asks the control to stop, so the engine is told to go on.
  EXPECT_EQ(S_OK, m_advise->QueryContinue(&proceed));
  EXPECT_EQ(T, proceed);
}

}  // namespace
