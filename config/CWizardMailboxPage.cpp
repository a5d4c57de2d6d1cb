/*
 * Shows Exchange servers, mailboxes and folders as a tree of check marks and writes the choice to
 * the service's lists. Opening the page reads the servers; deeper levels are read when a node is
 * expanded. Servers, mailboxes and top-level public folders arrive through processors, which
 * RunWalk starts and which call back through a sink into OnProcessorItem; mailbox folders are read
 * directly from an opened session. Nodes take their state from the parent or, under a partially
 * checked one, from the stored lists. Saving walks the tree, rebuilds the lists while the service
 * is inactive, and then carries over mailbox entries that have no node.
 */
#include "CWizardMailboxPage.h"

#include <QGuiApplication>
#include <QVBoxLayout>
#include <algorithm>

#include "Atl.h"
#include "CComVariant.h"
#include "CImpersonator.h"
#include "CMailboxTree.h"
#include "CQnTarvConfigApp.h"
#include "CTarvSettings.h"
#include "CWaitCursor.h"
#include "CWizardAttachmentsPage.h"
#include "ErrorReporting.h"
#include "MapiTags.h"
#include "QnTarvConfigIds.h"
#include "StringTable.h"

namespace {

// Indexes of the tree's images. The further ones, 3 to 13, stand as literals in ReadSpecialFolders
// and GetFolderImage.
constexpr int kMailboxImage = 0;
constexpr int kServerImage = 1;
constexpr int kFolderImage = 2;

// The sink a processor calls back during Process: a COM object of its own that
// knows the page only weakly, so a page gone meanwhile is simply not told.
class CMailboxPageSink : public CComObjectRootEx<CComMultiThreadModel>,
                         public IExchangeOrganizationProcessorAdvise,
                         public IExchangeServerProcessorAdvise,
                         public IExchangePublicFolderProcessorAdvise {
 public:
  DECLARE_NOT_AGGREGATABLE(CMailboxPageSink)
  BEGIN_COM_MAP(CMailboxPageSink)
    COM_INTERFACE_ENTRY(IExchangeOrganizationProcessorAdvise)
    COM_INTERFACE_ENTRY(IExchangeServerProcessorAdvise)
    COM_INTERFACE_ENTRY(IExchangePublicFolderProcessorAdvise)
  END_COM_MAP()

  STDMETHODIMP OnStart(ULONG) override { return S_OK; }
  STDMETHODIMP OnEventA(ULONG, LONG) override { return S_OK; }
  STDMETHODIMP OnEventB(ULONG, LONG) override { return S_OK; }
  STDMETHODIMP OnItem(ULONG, IUnknown* item) override {
    HRESULT answer = S_OK;
    // The guard turns exceptions into result codes, since none may cross a COM call. A failure
    // that OnProcessorItem throws is also noted on the page; a code it merely returns goes
    // straight back to the processor.
    const HRESULT hr = qn::ComGuard([&] { answer = page ? page->OnProcessorItem(walk, item) : S_OK; });
    // A node the page could not add leaves its parent incomplete: noted as the
    // walk's own failures are, so the parent stays unread and is read again.
    if (FAILED(hr) && page) page->OnProcessorError(hr);
    return FAILED(hr) ? hr : answer;
  }
  STDMETHODIMP OnEventC(ULONG, LONG) override { return S_OK; }
  STDMETHODIMP OnFinish(ULONG) override { return S_OK; }
  // Answers S_OK although an error came in: the page remembers it, and RunWalk reports it once the
  // walk is over.
  STDMETHODIMP OnError(ULONG, HRESULT hr, LPCWSTR) override {
    if (page) page->OnProcessorError(hr);
    return S_OK;
  }
  STDMETHODIMP OnItemError(ULONG context, HRESULT hr, LPCWSTR detail) override { return OnError(context, hr, detail); }
  STDMETHODIMP OnEventD(ULONG, LONG) override { return S_OK; }

  QPointer<CWizardMailboxPage> page;
  // Tells OnProcessorItem which kind of object to expect, as the three processors share this one
  // callback.
  CWizardMailboxPage::Walk walk = CWizardMailboxPage::Walk::kOrganisation;
};

// Calls `fn` with each element of a list's enumerator, in order. The elements
// are fetched a batch at a time: each fetch is a call to the service.
template <class Fn>
void ForEach(IUnknown* enumerator, Fn&& fn) {
  CComQIPtr<IEnumVARIANT> items(enumerator);
  if (!items) AtlThrow(E_NOINTERFACE);
  constexpr ULONG kBatch = 64;
  for (;;) {
    // Made anew in each round, so the elements of the last batch are released and Next gets empty
    // variants to fill.
    CComVariant batch[kBatch];
    ULONG fetched = 0;
    const HRESULT hr = items->Next(kBatch, batch, &fetched);
    if (FAILED(hr)) AtlThrow(hr);
    // The second bound keeps the loop inside the array even if the enumerator claims to have
    // fetched more than was asked for.
    for (ULONG i = 0; i < fetched && i < kBatch; ++i) {
      const CComVariant& item = batch[i];
      if (item.vt != VT_DISPATCH && item.vt != VT_UNKNOWN) AtlThrow(E_UNEXPECTED);
      fn(item.vt == VT_DISPATCH ? static_cast<IUnknown*>(item.pdispVal) : item.punkVal);
    }
    // A short batch or S_FALSE marks the end. With 150 elements the rounds bring 64, 64 and 22;
    // with exactly 128 and S_OK for both full batches, a third call finds nothing and ends the
    // loop.
    if (hr != S_OK || fetched < kBatch) return;
  }
}

template <class List, class Fn>
void ForEachOf(List* list, Fn&& fn) {
  CComPtr<IUnknown> enumerator;
  qn::Check(list->get__NewEnum(&enumerator));
  ForEach(enumerator, std::forward<Fn>(fn));
}

template <class I>
CComPtr<I> As(IUnknown* unknown) {
  // A missing interface throws, so the result can be used untested. The argument itself must not
  // be null.
  CComPtr<I> result;
  qn::Check(unknown->QueryInterface(uuidof<I>(), reinterpret_cast<void**>(&result)));
  return result;
}

std::u16string Text(const CComBSTR& text) { return std::u16string(text.View()); }

std::u16string PropertyText(const CComVariant& value) {
  // A property that is missing or not text counts as empty instead of failing the whole node.
  return value.vt == VT_BSTR && value.bstrVal ? std::u16string(value.bstrVal) : std::u16string();
}

CComPtr<IServiceContextClassFactory> Factory(ITarvelControl* control) {
  CComPtr<IServiceContextClassFactory> factory;
  qn::Check(control->get_ServiceContextClassFactory(&factory));
  return factory;
}

}  // namespace

CWizardMailboxPage::CWizardMailboxPage(bool wizardMode) : CWizardInteriorPage(138, wizardMode) {
  headerTitle = u"Select mailboxes";
  headerSubTitle = u"Select the mailboxes that you would like Quenmar Tarvel to process.";
  setWindowTitle(QStringLiteral("Mailboxes"));
  m_tree = new CMailboxTree;
  auto* layout = new QVBoxLayout(this);
  // The layout gives the tree its parent, the page, which from then on owns it.
  layout->addWidget(m_tree);
  // Reading starts with the expansion itself. Handle catches what ExpandNode throws, so no
  // exception escapes into Qt's signal delivery.
  connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    Handle(this, [&] {
      CWaitCursor wait;
      ExpandNode(CMailboxTree::NodeOf(item));
    });
  });
  connect(m_tree, &CMailboxTree::CheckToggled, this, [this] {
    // Check changes before the page is initialised are not the user's and must not mark it.
    if (!Initialised) return;
    Modified = true;
    UpdateButtons(false);
  });
}

CWizardMailboxPage::~CWizardMailboxPage() = default;

CMailboxSelection& CWizardMailboxPage::Selection() const { return m_tree->Selection(); }

void CWizardMailboxPage::OnInitDialog() {
  CWizardInteriorPage::OnInitDialog();
  CWaitCursor wait;
  Handle(this, [&] { BuildServerTree(); });
}

HRESULT CWizardMailboxPage::OnProcessorItem(enum Walk walk, IUnknown* item) {
  if (item == nullptr) return E_POINTER;
  switch (walk) {
    case Walk::kOrganisation: {
      CComPtr<IFennickExchangeServer> server;
      // An object that is no server yields E_POINTER as a plain return value, while other query
      // failures are thrown.
      const HRESULT hr = item->QueryInterface(IID_IFennickExchangeServer, reinterpret_cast<void**>(&server));
      if (hr == E_NOINTERFACE) return E_POINTER;
      qn::Check(hr);
      AddServerNode(server);
      break;
    }
    case Walk::kServer:
      AddMailboxNode(As<IFennickMailStore>(item));
      break;
    case Walk::kPublicFolders:
      AddPublicFolderNode(As<IFennickMailFolder>(item));
      break;
  }
  return S_OK;
}

void CWizardMailboxPage::OnProcessorError(HRESULT hr) {
  if (SUCCEEDED(hr)) return;
  m_enumerationFailed = true;
  // Keeps the first failure and merely counts the rest. Three errors in one walk leave the first
  // code and a count of 2, shown as "(2 further errors)".
  if (SUCCEEDED(m_firstFailure)) {
    m_firstFailure = hr;
  } else {
    ++m_furtherFailures;
  }
}

template <class Processor, class Advise>
void CWizardMailboxPage::RunWalk(Processor* processor, enum Walk walk) {
  CComObject<CMailboxPageSink>* sink = nullptr;
  qn::Check(CComObject<CMailboxPageSink>::CreateInstance(&sink));
  // CreateInstance hands out an object with a reference count of zero. This pointer takes the
  // first reference, without which the processor's own release could destroy the sink too early.
  CComPtr<IUnknown> held(sink->GetUnknown());
  sink->page = this;
  sink->walk = walk;
  // The failure record belongs to one walk and starts empty, or an earlier walk's error would keep
  // this node unread.
  m_enumerationFailed = false;
  m_firstFailure = S_OK;
  m_furtherFailures = 0;
  ULONG cookie = 0;
  // The sink has several COM base classes, so the cast has to pick the interface that this
  // processor calls.
  qn::Check(processor->Advise(static_cast<Advise*>(sink), &cookie));
  // The result is checked only at the end: the sink must be detached and the noted failures
  // reported even when Process fails. A failure then throws, so the caller does not go on to mark
  // its node as read.
  const HRESULT processed = processor->Process();
  processor->Unadvise(cookie);
  ReportWalkFailures();
  qn::Check(processed);
}

void CWizardMailboxPage::ReportWalkFailures() {
  if (SUCCEEDED(m_firstFailure)) return;
  // The count is added to the operation's text for this report alone, and the plain text is put
  // back afterwards.
  const std::u16string operation = Operation;
  if (m_furtherFailures > 0)
    Operation += u" (" + QString::number(m_furtherFailures).toStdU16String() + u" further errors)";
  ReportError(this, m_firstFailure);
  Operation = operation;
  // Clearing the code prevents a second report. m_enumerationFailed stays set, because the caller
  // still needs it to decide whether the node counts as read.
  m_firstFailure = S_OK;
}

void CWizardMailboxPage::BuildServerTree() {
  Operation = u"Building list of Exchange Servers";
  Selection().Clear();
  // The pointer refers to a node of the tree that was just cleared, so it must not outlive it.
  m_currentServer = nullptr;
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  CComPtr<IExchangeOrganizationProcessor> processor;
  qn::Check(Factory(Settings->GetControl())->get_ExchangeOrganizationProcessor(&processor));
  RunWalk<IExchangeOrganizationProcessor, IExchangeOrganizationProcessorAdvise>(processor, Walk::kOrganisation);
  // Has to be asked before the public folders root goes in, since that root is a top-level node
  // too and would hide that no server was found.
  if (Selection().TopLevel().empty()) {
    const std::u16string text =
        u"The account " + Settings->Account +
        u" does not have appropriate access rights to any Exchange Stores in this organization. You can still use "
        u"Quenmar Tarvel to process public folders.\r\n\r\nWe strongly recommend that you use an account that has "
        u"rights to all the mailboxes in your organization.";
    TheApp().Services().prompter->Prompt(
        {this, 0, qn::LoadModuleString(IDS_PRODUCT_NAME), text, MB_OK | MB_ICONINFORMATION});
  }
  InsertPublicFoldersRoot();
  m_tree->setCurrentItem(m_tree->topLevelItem(0));
}

void CWizardMailboxPage::InsertPublicFoldersRoot() {
  ProcessingStatus state = PSNotChecked;
  // Only the root's stored state is fetched now; the folders below wait for ExpandPublicFolders.
  qn::Check(Settings->GetControl()->get_PublicFoldersSelectedForProcessing(&state));
  CTreeItemData record;
  record.type = CTreeItemData::kPublicFolders;
  record.name = u"Public Folders";
  record.state = state;
  Selection().InsertNode(nullptr, record, kMailboxImage, true);
}

void CWizardMailboxPage::AddServerNode(IFennickExchangeServer* server) {
  CComBSTR name, legacyDn;
  qn::Check(server->get_Name(&name));
  qn::Check(server->get_LegacyDN(&legacyDn));
  CComPtr<ITarvelServerList> servers;
  qn::Check(Settings->GetControl()->get_Servers(&servers));
  CComPtr<ITarvelServer> entry;
  qn::Check(servers->get_Item(name, &entry));
  // A server the service has no entry for gets one while the tree is being built, so that its
  // state can be read like that of the others.
  if (!entry) qn::Check(servers->Add(name, &entry));
  if (!entry) AtlThrow(E_UNEXPECTED);
  CTreeItemData record;
  qn::Check(entry->get_SelectedForProcessing(&record.state));
  record.type = CTreeItemData::kServer;
  record.name = record.key = Text(name);
  record.object = server;
  // The path of the server's mailbox store: a legacy name ending in /cn=SRV1 becomes
  // /cn=SRV1/cn=Microsoft Private MDB. ExpandMailbox reads the stored properties again to open the
  // mailbox.
  record.properties[CTreeItemData::kStoreDN] = Text(legacyDn) + u"/cn=Microsoft Private MDB";
  // Mailbox nodes are hung below this pointer. Each new server overwrites it, so ExpandServer sets
  // it to its own node before the walk.
  m_currentServer = Selection().InsertNode(nullptr, std::move(record), kServerImage, true);
}

void CWizardMailboxPage::AddMailboxNode(IFennickMailStore* mailbox) {
  if (m_currentServer == nullptr) AtlThrow(E_UNEXPECTED);
  CComVariant name, address;
  qn::Check(mailbox->get_Property(PR_DISPLAY_NAME_W, &name));
  qn::Check(mailbox->get_Property(PR_EMAIL_ADDRESS_W, &address));
  CTreeItemData record;
  record.type = CTreeItemData::kMailbox;
  // The display name is also the key under which the service's mailbox list is searched and
  // written. The address is kept for opening the mailbox.
  record.name = record.key = PropertyText(name);
  record.properties[CTreeItemData::kEmailAddress] = PropertyText(address);
  record.state = ComputeMailboxState(record.name);
  Selection().InsertNode(m_currentServer, std::move(record), kMailboxImage, true);
}

ProcessingStatus CWizardMailboxPage::ComputeMailboxState(const std::u16string& name) {
  const ProcessingStatus server = m_currentServer->record.state;
  // Under a checked or unchecked server the entry does not matter.
  if (server == PSNotChecked || server == PSChecked) return server;
  // One list for the whole expansion, not one per mailbox.
  if (!m_expansion.mailboxes) qn::Check(Settings->GetControl()->get_Mailboxes(&m_expansion.mailboxes));
  CComPtr<ITarvelMailbox> entry;
  qn::Check(m_expansion.mailboxes->get_Item(CComBSTR(name), &entry));
  // Under a partially checked server a mailbox without an entry counts as checked, so one that is
  // new to the service is included.
  if (!entry) return PSChecked;
  ProcessingStatus state = PSNotChecked;
  qn::Check(entry->get_SelectedForProcessing(&state));
  return state;
}

// Works for both kinds of folder: a mailbox name selects that mailbox's list of excluded folders,
// and null selects the list of public folders.
ProcessingStatus CWizardMailboxPage::ComputeFolderState(Node* parent, const std::u16string* mailbox,
                                                        const std::u16string& entryId) {
  const ProcessingStatus above = parent->record.state;
  if (above == PSNotChecked || above == PSChecked) return above;
  CComPtr<ITarvelControl> control = Settings->GetControl();
  CComPtr<ITarvelFolderList> folders;
  if (mailbox) {
    CComPtr<ITarvelMailboxList> mailboxes;
    qn::Check(control->get_Mailboxes(&mailboxes));
    CComPtr<ITarvelMailbox> entry;
    qn::Check(mailboxes->get_Item(CComBSTR(*mailbox), &entry));
    if (!entry) return PSChecked;
    qn::Check(entry->get_ExcludedFolders(&folders));
  } else {
    qn::Check(control->get_PublicFolders(&folders));
  }
  CComPtr<ITarvelFolder> folder;
  qn::Check(folders->get_Item(CComBSTR(entryId), &folder));
  // The two lists have opposite meanings. A mailbox's list names exceptions, so a folder missing
  // from it is checked; the public list names chosen folders, so a missing one is not. SaveNode
  // leaves out the same states, and the two must stay in step.
  if (!folder) return mailbox ? PSChecked : PSNotChecked;
  ProcessingStatus state = PSNotChecked;
  qn::Check(folder->get_SelectedForProcessing(&state));
  return state;
}

void CWizardMailboxPage::AddPublicFolderNode(IFennickMailFolder* folder) {
  // A top-level public folder shows the name the processor's column gives.
  CComVariant name;
  qn::Check(folder->get_Property(PR_DISPLAY_NAME_W, &name));
  const std::u16string shown = PropertyText(name);
  // The node goes in before its subfolders, because their states are worked out from the parent's
  // state.
  AddFolderTree(AddFolderNode(Selection().PublicFolders(), folder, nullptr, &shown), folder, nullptr);
}

CWizardMailboxPage::Node* CWizardMailboxPage::AddFolderNode(Node* parent, IFennickMailFolder* folder,
                                                            const std::u16string* mailbox, const std::u16string* name) {
  CComBSTR displayName, entryId;
  // Callers that already hold a name pass it in and spare this read.
  if (name == nullptr) qn::Check(folder->get_DisplayName(&displayName));
  qn::Check(folder->get_EntryID(&entryId));
  CTreeItemData record;
  record.type = CTreeItemData::kFolder;
  record.name = name ? *name : Text(displayName);
  record.key = Text(entryId);
  // Folders are read down to the leaves in one go by AddFolderTree, so ExpandNode has nothing left
  // to do for them and returns at once.
  record.expanded = true;
  record.state = ComputeFolderState(parent, mailbox, record.key);
  const int image = GetFolderImage(folder, record.key);
  return Selection().InsertNode(parent, std::move(record), image, false);
}

void CWizardMailboxPage::AddFolderTree(Node* parent, IFennickMailFolder* folder, const std::u16string* mailbox) {
  CComPtr<IFennickFolderList> subFolders;
  qn::Check(folder->get_SubFolders(&subFolders));
  ForEachOf(subFolders.p, [&](IUnknown* item) {
    CComPtr<IFennickMailFolder> subFolder = As<IFennickMailFolder>(item);
    // Depth first: a folder is inserted, then its own subfolders, before the next sibling is read.
    // Any failure throws and ends the whole descent.
    AddFolderTree(AddFolderNode(parent, subFolder, mailbox), subFolder, mailbox);
  });
}

std::vector<std::pair<std::u16string, int>> CWizardMailboxPage::ReadSpecialFolders(IFennickMailFolder* folder) {
  CComPtr<IFennickMailStore> store;
  qn::Check(folder->get_MailStore(&store));
  using Getter = HRESULT (STDMETHODCALLTYPE IFennickMailStore::*)(IFennickMailFolder**);
  const std::pair<Getter, int> special[] = {
      {&IFennickMailStore::get_InboxFolder, 7},      {&IFennickMailStore::get_OutboxFolder, 11},
      {&IFennickMailStore::get_SentItemsFolder, 12}, {&IFennickMailStore::get_DeletedItemsFolder, 5},
      {&IFennickMailStore::get_DraftsFolder, 6},     {&IFennickMailStore::get_JunkEmailFolder, 9},
  };
  std::vector<std::pair<std::u16string, int>> known;
  for (const auto& [get, index] : special) {
    // Hides the parameter of the same name on purpose of scope: inside the loop it is the special
    // folder just fetched.
    CComPtr<IFennickMailFolder> folder;
    // A store without that folder skips the test.
    if (FAILED((store.p->*get)(&folder)) || !folder) continue;
    CComBSTR id;
    qn::Check(folder->get_EntryID(&id));
    known.emplace_back(Text(id), index);
  }
  return known;
}

// The entry id is compared first, so a special folder keeps its own image whatever its container
// class. Otherwise the class decides after case folding: "IPF.Task" becomes "ipf.task" and gives
// 13. The comparison covers the whole text, so a class with a further suffix keeps the plain
// folder image.
int CWizardMailboxPage::GetFolderImage(IFennickMailFolder* folder, const std::u16string& entryId) {
  int image = kFolderImage;
  const HRESULT hr = qn::ComGuard([&] {
    // The store's special folders are read once per expansion; a failed read
    // is tried again with the next folder.
    if (!m_expansion.specialFolders) m_expansion.specialFolders = ReadSpecialFolders(folder);
    for (const auto& [knownId, index] : *m_expansion.specialFolders) {
      if (knownId == entryId) {
        image = index;
        // Leaves only the guarded lambda; the method goes on and returns the image found.
        return;
      }
    }
    CComBSTR containerClass;
    qn::Check(folder->get_ContainerClass(&containerClass));
    const std::u16string kind = CMailboxSelection::FoldCase(Text(containerClass));
    const std::pair<const char16_t*, int> classes[] = {
        {u"ipf.appointment", 3}, {u"ipf.contact", 4}, {u"ipf.journal", 8}, {u"ipf.stickynote", 10}, {u"ipf.task", 13}};
    for (const auto& [name, index] : classes)
      if (kind == name) image = index;
  });
  // A failure here costs the folder its image, not its place: it is reported, and the folder is
  // still added with the plain image.
  if (FAILED(hr)) {
    ReportError(this, hr);
    image = kFolderImage;
  }
  return image;
}

void CWizardMailboxPage::ExpandNode(Node* node) {
  if (node->record.expanded) return;
  // A retry after a failed read starts afresh: nodes never appear twice.
  Selection().RemoveChildren(node);
  // Drops what an earlier expansion cached. The reset at the end is skipped when an expansion
  // throws, so this one keeps another mailbox's special folders from being used here.
  m_expansion = {};
  switch (node->record.type) {
    case CTreeItemData::kServer:
      ExpandServer(node);
      break;
    case CTreeItemData::kMailbox:
      ExpandMailbox(node);
      break;
    case CTreeItemData::kPublicFolders:
      ExpandPublicFolders();
      break;
    default:
      break;
  }
  m_expansion = {};
}

void CWizardMailboxPage::ExpandServer(Node* node) {
  Operation = u"Expanding server";
  m_currentServer = node;
  CComPtr<IFennickExchangeServer> server = As<IFennickExchangeServer>(node->record.object);
  CComPtr<IExchangeServerProcessor> processor;
  qn::Check(Factory(Settings->GetControl())->get_ExchangeServerProcessor(&processor));
  // AddMailboxNode reads exactly these two properties from the items, so the columns have to be
  // requested before Process runs.
  qn::Check(processor->AddColumn(PR_DISPLAY_NAME_W));
  qn::Check(processor->AddColumn(PR_EMAIL_ADDRESS_W));
  qn::Check(processor->put_OptionA(VARIANT_TRUE));
  qn::Check(processor->put_Server(server));
  RunWalk<IExchangeServerProcessor, IExchangeServerProcessorAdvise>(processor, Walk::kServer);
  // After a noted error the mailboxes found so far stay visible, but the node remains unread and
  // the next expansion reads it afresh.
  if (!m_enumerationFailed) node->record.expanded = true;
}

void CWizardMailboxPage::ExpandMailbox(Node* node) {
  Operation = u"Expanding mailbox";
  // The mailbox's folders are read as the service account sees them.
  const CImpersonator impersonation(*this);
  const Node* server = CMailboxSelection::ServerOf(node);
  // A copy, and an empty record when no server node is found, so the call below can read its
  // fields without a test.
  const CTreeItemData serverRecord = server ? server->record : CTreeItemData{};
  const std::u16string name = node->record.name;
  CComPtr<IFennickMailSession2> session;
  qn::Check(Settings->GetControl()->get_MailSession(&session));
  qn::Check(session->OpenMailbox(CComBSTR(serverRecord.name),
                                 CComBSTR(serverRecord.properties.count(1) ? serverRecord.properties.at(1) : u""),
                                 CComBSTR(name), CComBSTR(node->record.properties[CTreeItemData::kEmailAddress])));
  // Guarded so that the session is logged off on success and failure alike; the kept result is
  // thrown after that.
  const HRESULT hr = qn::ComGuard([&] {
    CComPtr<IFennickMailStore> store;
    qn::Check(session->get_MailStore(&store));
    CComPtr<IFennickMailFolder> root;
    qn::Check(store->get_RootFolder(&root));
    Operation = u"Expanding folders";
    AddFolderTree(node, root, &name);
    // Set once the whole tree has been read. If a folder fails before this, the node stays unread
    // and its partial children are removed at the next attempt.
    node->record.expanded = true;
    // Needs the finished subtree, since the states of the nodes depend on one another.
    Selection().RecomputeSubtree(node);
  });
  session->Logoff();
  qn::Check(hr);
}

void CWizardMailboxPage::ExpandPublicFolders() {
  Operation = u"Expanding public folders";
  CComPtr<IExchangePublicFolderProcessor> processor;
  qn::Check(Factory(Settings->GetControl())->get_ExchangePublicFolderProcessor(&processor));
  qn::Check(processor->AddColumn(PR_DISPLAY_NAME_W));
  RunWalk<IExchangePublicFolderProcessor, IExchangePublicFolderProcessorAdvise>(processor, Walk::kPublicFolders);
  Node* root = Selection().PublicFolders();
  if (!m_enumerationFailed) root->record.expanded = true;
  // Done after a walk with noted errors as well, so the states fit the folders that did arrive.
  Selection().RecomputeSubtree(root);
}

void CWizardMailboxPage::SaveSelection() {
  Operation = u"Gathering dialog data";
  if (Settings == nullptr) AtlThrow(E_UNEXPECTED);
  CComPtr<ITarvelControl> control = Settings->GetControl();
  // Workers must not consult the lists while they are rebuilt.
  VARIANT_BOOL active = VARIANT_FALSE;
  qn::Check(control->get_Active(&active));
  if (active == VARIANT_TRUE) qn::Check(control->put_Active(VARIANT_FALSE));
  // Holds back a failure until the configuration has been restored and the service switched on
  // again.
  const HRESULT hr = qn::ComGuard([&] {
    SaveLists lists;
    qn::Check(control->get_Mailboxes(&lists.mailboxes));
    qn::Check(control->put_MyMailboxSelectedForProcessing(VARIANT_FALSE));
    qn::Check(control->get_Servers(&lists.servers));
    // The server list can be emptied because SaveNode writes it anew from the tree's server nodes.
    qn::Check(lists.servers->Clear());
    // The mailbox list is not emptied first: adding a node's entry replaces
    // the former entry of its key, and the entries left without a node are
    // carried over afterwards. Emptying it would cost a read of every former
    // entry's key to tell the two apart.
    if (const Node* publicFolders = Selection().PublicFolders()) {
      const CTreeItemData& root = publicFolders->record;
      // An unread public folders root has no full set of nodes to rebuild the list from, so its
      // stored folders are left in place and only the root's state is written.
      if (root.expanded) {
        qn::Check(control->get_PublicFolders(&lists.publicFolders));
        qn::Check(lists.publicFolders->Clear());
      }
      qn::Check(control->put_PublicFoldersSelectedForProcessing(root.state));
    }
    // The servers' states decide each mailbox entry's final state: known
    // before the first mailbox is written, so each is written once.
    lists.serverStates = Selection().ServerStates();
    // Stands in as the owner for top-level nodes; mailboxes and the public folders root pass their
    // own to their children.
    FolderOwner none;
    for (const auto& node : Selection().TopLevel()) SaveNode(node.get(), lists, none);
    // Has to follow the walk over the tree: it takes the entries that the walk did not record in
    // savedEntries as the former ones.
    CarryOverFormerEntries(lists);
    qn::Check(control->SaveConfiguration());
  });
  if (FAILED(hr)) {
    // The half-rebuilt lists would be processed, and saved by the next save.
    qn::ComGuard([&] {
      VARIANT_BOOL isVolatile = VARIANT_FALSE;
      qn::Check(control->get_Volatile(&isVolatile));
      // Loading the stored configuration discards the partial changes. An error in this step is
      // dropped by the guard, so the failure thrown in the end is the one that stopped the save.
      if (isVolatile != VARIANT_TRUE) qn::Check(control->LoadConfiguration());
    });
  }
  // Runs after a failed save too, so a service that was active is not left idle. The result is not
  // checked, which lets the save's own error come through.
  if (active == VARIANT_TRUE) control->put_Active(VARIANT_TRUE);
  qn::Check(hr);
}

namespace {

CComPtr<ITarvelFolderList> ExcludedFolders(ITarvelMailbox* mailbox) {
  CComPtr<ITarvelFolderList> folders;
  qn::Check(mailbox->get_ExcludedFolders(&folders));
  // A null list throws here, so callers can enumerate or add without testing it.
  if (!folders) AtlThrow(E_POINTER);
  return folders;
}

CComPtr<IUnknown> Identity(IUnknown* object) {
  CComPtr<IUnknown> identity;
  // COM promises a stable pointer only for IUnknown, so two references to one object can be
  // compared safely just in this form.
  qn::Check(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)));
  return identity;
}

}  // namespace

CWizardMailboxPage::FolderOwner CWizardMailboxPage::SaveMailboxNode(Node* node, SaveLists& lists) {
  const CTreeItemData& record = node->record;
  const CComBSTR key(record.key);
  const std::u16string server = node->parent->record.key;
  // A second node of the same key has no former entry: the first took it.
  const bool firstOfKey = lists.savedKeys.insert(CMailboxSelection::FoldCase(record.key)).second;
  // An unread mailbox keeps its exclusions only while it is still partially
  // checked: one clicked to checked or unchecked has none.
  std::vector<CComPtr<ITarvelFolder>> formerExcluded;
  if (firstOfKey && !record.expanded && record.state == PSPartiallyChecked) {
    CComPtr<ITarvelMailbox> former;
    // Must come before the Add below, which replaces the former entry of this key and with it the
    // exclusions gathered here.
    qn::Check(lists.mailboxes->get_Item(key, &former));
    if (former) {
      ForEachOf(ExcludedFolders(former).p,
                [&](IUnknown* folder) { formerExcluded.push_back(As<ITarvelFolder>(folder)); });
    }
  }
  // Exclusions can come from the stored entry of an unread mailbox or from the nodes below a read
  // one; the final state has to take account of both.
  const bool anyExcluded = !formerExcluded.empty() || CMailboxSelection::AnyExcludedBelow(node);
  const ProcessingStatus state = CMailboxSelection::Reconciled(lists.serverStates, server, record.state, anyExcluded);
  CComPtr<ITarvelMailbox> entry;
  qn::Check(lists.mailboxes->Add(key, &entry));
  CComPtr<IUnknown> identity = Identity(entry);
  // The map is keyed by the raw pointer and also holds a reference, so the address cannot pass to
  // another object while the save still compares against it.
  lists.savedEntries.try_emplace(identity.p, identity);
  qn::Check(entry->put_SelectedForProcessing(state));
  qn::Check(entry->put_Server(CComBSTR(server)));
  FolderOwner owner;
  owner.ofMailbox = true;
  // A checked or unchecked entry holds no exclusions: none are written.
  if (state == PSChecked || state == PSNotChecked) return owner;
  // Left null for checked and unchecked mailboxes by the return above; SaveNode takes the null as
  // the sign to write no folders for them.
  owner.mailbox = entry;
  if (formerExcluded.empty()) return owner;
  owner.excluded = ExcludedFolders(entry);
  for (ITarvelFolder* folder : formerExcluded) {
    CComPtr<ITarvelFolder> copy;
    // The gathered folders belong to the entry that was replaced, so the new list receives clones.
    qn::Check(folder->Clone(&copy));
    qn::Check(owner.excluded->AddItem(copy));
  }
  return owner;
}

void CWizardMailboxPage::SaveNode(Node* node, SaveLists& lists, FolderOwner& owner) {
  const CTreeItemData& record = node->record;
  const CComBSTR key(record.key);
  FolderOwner own;
  // Children use the parent's owner unless this node sets one of its own. Passing it by reference
  // lets folders at any depth below a mailbox share one opened list.
  FolderOwner* passedOn = &owner;
  switch (record.type) {
    case CTreeItemData::kServer: {
      CComPtr<ITarvelServer> entry;
      qn::Check(lists.servers->Add(key, &entry));
      qn::Check(entry->put_SelectedForProcessing(record.state));
      break;
    }
    case CTreeItemData::kMailbox:
      own = SaveMailboxNode(node, lists);
      passedOn = &own;
      break;
    case CTreeItemData::kFolder: {
      CComPtr<ITarvelFolderList> folders;
      if (owner.ofMailbox) {
        // Only exceptions are stored for a mailbox: a checked folder is skipped, an unchecked or
        // partially checked one is written. With three folders of which one is unchecked, the list
        // holds one entry.
        if (record.state == PSChecked || !owner.mailbox) break;
        if (!owner.excluded) owner.excluded = ExcludedFolders(owner.mailbox);
        folders = owner.excluded;
      } else {
        // For public folders the rule is the reverse: unchecked ones are skipped, checked and
        // partially checked ones written.
        if (record.state == PSNotChecked) break;
        if (!lists.publicFolders) qn::Check(Settings->GetControl()->get_PublicFolders(&lists.publicFolders));
        folders = lists.publicFolders;
      }
      CComPtr<ITarvelFolder> entry;
      qn::Check(folders->Add(key, &entry));
      qn::Check(entry->put_DisplayName(CComBSTR(record.name)));
      qn::Check(entry->put_SelectedForProcessing(record.state));
      break;
    }
    case CTreeItemData::kPublicFolders:
      // The fresh owner has no mailbox mark, which sends the folders below to the public list.
      passedOn = &own;
      break;
    default:
      break;
  }
  for (const auto& child : node->children) SaveNode(child.get(), lists, *passedOn);
}

void CWizardMailboxPage::CarryOverFormerEntries(SaveLists& lists) {
  // The list's enumeration hands back the entries just added as the very
  // objects this page holds: only the others are read.
  std::vector<CComPtr<ITarvelMailbox>> formers;
  // Former entries are collected first and changed afterwards, because adding to the list while it
  // is being enumerated could disturb the enumeration.
  ForEachOf(lists.mailboxes.p, [&](IUnknown* item) {
    if (!lists.savedEntries.count(Identity(item).p)) formers.push_back(As<ITarvelMailbox>(item));
  });
  for (ITarvelMailbox* former : formers) {
    CComPtr<ITarvelMailbox> copy;
    qn::Check(former->Clone(&copy));
    qn::Check(lists.mailboxes->AddItem(copy));
    CComBSTR server;
    qn::Check(copy->get_Server(&server));
    CComPtr<ITarvelFolderList> excluded;
    qn::Check(copy->get_ExcludedFolders(&excluded));
    ProcessingStatus state = PSNotChecked;
    qn::Check(copy->get_SelectedForProcessing(&state));
    bool any = false;
    const auto found = lists.serverStates.find(CMailboxSelection::FoldCase(Text(server)));
    // Exclusions are looked for only when the entry's server is found and checked; in the other
    // cases the list is not enumerated and the flag stays false.
    if (found != lists.serverStates.end() && found->second == PSChecked)
      ForEachOf(excluded.p, [&](IUnknown*) { any = true; });
    state = CMailboxSelection::Reconciled(lists.serverStates, Text(server), state, any);
    qn::Check(copy->put_SelectedForProcessing(state));
    // Keeps the rule of SaveMailboxNode for carried entries as well: only a partially checked
    // mailbox holds exclusions.
    if (state == PSChecked || state == PSNotChecked) qn::Check(excluded->Clear());
  }
}

bool CWizardMailboxPage::Save() {
  CWaitCursor wait;
  // Handle deals with the error, and the callers learn just whether the selection was stored.
  return SUCCEEDED(Handle(this, [&] { SaveSelection(); }));
}

// Next, Back and Apply share one rule: the base class acts only after a successful save. Otherwise
// the answer is -1 or false, and the selection on the page is still there for another try.
int CWizardMailboxPage::OnWizardNext() { return Save() ? CWizardInteriorPage::OnWizardNext() : -1; }
int CWizardMailboxPage::OnWizardBack() { return Save() ? CWizardInteriorPage::OnWizardBack() : -1; }
bool CWizardMailboxPage::OnApply() { return Save() && CWizardInteriorPage::OnApply(); }

bool CWizardMailboxPage::OnQueryCancel() {
  bool close = false;
  // A failure while asking counts as a refusal, so an error cannot close the wizard.
  if (FAILED(Handle(this, [&] { close = QueryCancelWizard(this); }))) return false;
  return close;
}

CWizardPage* CWizardMailboxPage::CreateNextPage() { return m_next.Reset(new CWizardAttachmentsPage(true)); }

DWORD CWizardMailboxPage::GetHelpContextId() { return WizardMode ? 1013 : 1014; }
std::u16string CWizardMailboxPage::GetHelpFile() { return u"Quenmar Tarvel.chm"; }
