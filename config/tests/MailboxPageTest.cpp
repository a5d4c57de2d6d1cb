// The mailbox page against the real service over the default organisation
// (one server with four mailboxes, each with every special folder, and the
// public folders): the tree read lazily through the service's processors,
// and the selection the page writes back into the service's lists.
#include <functional>
#include <map>

#include "Atl.h"
#include "CComVariant.h"
#include "CMailboxTree.h"
#include "CWizardMailboxPage.h"
#include "PageDriver.h"
#include "ProxyCallFailures.h"
#include "Registry.h"
#include "RegistryValues.h"
#include "ServiceFixture.h"

namespace {

// Every value of a registry tree by its path.
std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>> Flatten(const qn::RegTreeSnapshot& tree,
                                                                      const std::u16string& path = {}) {
  std::map<std::u16string, std::pair<DWORD, std::vector<BYTE>>> values;
  for (const auto& value : tree.values) values[path + u"/" + value.name] = {value.type, value.data};
  for (const auto& sub : tree.subKeys) values.merge(Flatten(sub.tree, path + u"\\" + sub.name));
  return values;
}

class MailboxPage : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    MakeOrganisation();
  }

  CWizardMailboxPage* Open(std::optional<CPageHost>& host) {
    host.emplace(m_settings.get(), [] { return new CWizardMailboxPage(true); });
    return static_cast<CWizardMailboxPage*>(host->GetActivePage());
  }
  static QTreeWidgetItem* Find(CMailboxTree* tree, const char* name) {
    const auto found = tree->findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }
  // Makes the node current and presses `key` on it.
  static void Key(CMailboxTree* tree, const char* name, Qt::Key key) {
    QTreeWidgetItem* item = Find(tree, name);
    ASSERT_TRUE(item) << name;
    tree->setCurrentItem(item);
    QTest::keyClick(tree, key);
  }
  static QTreeWidgetItem* FindUnder(QTreeWidgetItem* item, const char* name) {
    for (int i = 0; i < item->childCount(); ++i) {
      if (item->child(i)->text(0) == QString::fromUtf8(name)) return item->child(i);
      if (QTreeWidgetItem* found = FindUnder(item->child(i), name)) return found;
    }
    return nullptr;
  }
  static std::string Children(QTreeWidgetItem* item) {
    std::string names;
    for (int i = 0; i < item->childCount(); ++i) names += item->child(i)->text(0).toStdString() + ";";
    return names;
  }

  // The mailbox's entry: its state and its excluded folders' count, or -1.
  std::pair<int, int> Entry(const char16_t* name) {
    CComPtr<ITarvelMailboxList> mailboxes;
    EXPECT_EQ(Control()->get_Mailboxes(&mailboxes), S_OK);
    CComPtr<ITarvelMailbox> entry;
    EXPECT_EQ(mailboxes->get_Item(CComBSTR(name), &entry), S_OK);
    if (!entry) return {-1, -1};
    ProcessingStatus state = PSNotChecked;
    entry->get_SelectedForProcessing(&state);
    CComPtr<ITarvelFolderList> folders;
    entry->get_ExcludedFolders(&folders);
    CComPtr<IUnknown> enumerator;
    folders->get__NewEnum(&enumerator);
    CComQIPtr<IEnumVARIANT> items(enumerator);
    int count = 0;
    for (CComVariant item; items->Next(1, &item, nullptr) == S_OK; item.Clear()) ++count;
    return {state, count};
  }
  void SetMailbox(const char16_t* name, ProcessingStatus state, bool excludeAFolder) {
    CComPtr<ITarvelMailboxList> mailboxes;
    ASSERT_EQ(Control()->get_Mailboxes(&mailboxes), S_OK);
    CComPtr<ITarvelMailbox> entry;
    ASSERT_EQ(mailboxes->Add(CComBSTR(name), &entry), S_OK);
    entry->put_Server(CComBSTR(u"tarvel-srv"));  // case differs from the server's name
    entry->put_SelectedForProcessing(state);
    if (!excludeAFolder) return;
    CComPtr<ITarvelFolderList> folders;
    entry->get_ExcludedFolders(&folders);
    CComPtr<ITarvelFolder> folder;
    ASSERT_EQ(folders->Add(CComBSTR(u"0001-gone"), &folder), S_OK);
    folder->put_SelectedForProcessing(PSNotChecked);
  }
};

TEST_F(MailboxPage, ReadsServersFirstAndMailboxesAndPublicFoldersWhenExpanded) {
  std::optional<CPageHost> host;
  CWizardMailboxPage* page = Open(host);
  CMailboxTree* tree = page->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "TARVEL-SRV");
  EXPECT_EQ(tree->topLevelItem(1)->text(0), "Public Folders");
  EXPECT_EQ(tree->topLevelItem(0)->childCount(), 0) << "mailboxes are read on expansion only";
  EXPECT_TRUE(m_prompter->shown.empty());

  Key(tree, "TARVEL-SRV", Qt::Key_Right);
  EXPECT_EQ(Children(tree->topLevelItem(0)), "Alice Archer;Bob Baker;Carol Chen;David Dunn;Administrator;");
  Key(tree, "TARVEL-SRV", Qt::Key_Left);
  Key(tree, "TARVEL-SRV", Qt::Key_Right);
  EXPECT_EQ(Children(tree->topLevelItem(0)), "Alice Archer;Bob Baker;Carol Chen;David Dunn;Administrator;")
      << "read once";

  Key(tree, "Alice Archer", Qt::Key_Right);
  QTreeWidgetItem* alice = Find(tree, "Alice Archer");
  ASSERT_GT(alice->childCount(), 0);
  // Special folders by the store's entry ids, the others by container class.
  const struct {
    const char* folder;
    int image;
  } images[] = {{"Inbox", 7},   {"Outbox", 11},     {"Sent Items", 12}, {"Deleted Items", 5},
                {"Drafts", 6},  {"Junk E-mail", 9}, {"Calendar", 3},    {"Contacts", 4},
                {"Journal", 8}, {"Notes", 10},      {"Tasks", 13},      {"Projects", 2}};
  for (const auto& expected : images) {
    QTreeWidgetItem* folder = FindUnder(alice, expected.folder);
    ASSERT_TRUE(folder) << expected.folder;
    EXPECT_EQ(CMailboxTree::NodeImage(folder), expected.image) << expected.folder;
  }
  Key(tree, "Alice Archer", Qt::Key_Left);
  const int folders = alice->childCount();
  Key(tree, "Alice Archer", Qt::Key_Right);
  EXPECT_EQ(alice->childCount(), folders) << "an expanded mailbox is not read again";

  Key(tree, "Public Folders", Qt::Key_Right);
  EXPECT_GT(tree->topLevelItem(1)->childCount(), 0);
  EXPECT_TRUE(m_prompter->shown.empty()) << "no error on the way";
}

// Mailboxes the page could not add leave their server unread: the failures
// are told once the walk is over (the first, with the count of the others),
// and the next expansion reads the server afresh without doubling a node.
TEST_F(MailboxPage, AFailedExpansionIsToldOnceAndReadAgainWithoutDuplicates) {
  std::optional<CPageHost> host;
  CWizardMailboxPage* page = Open(host);
  CMailboxTree* tree = page->Tree();
  qn::FailProxyCalls("IFennickMailStore", "get_Property", E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 2);
  Key(tree, "TARVEL-SRV", Qt::Key_Right);
  EXPECT_EQ(Children(tree->topLevelItem(0)), "Carol Chen;David Dunn;Administrator;");
  ASSERT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_NE(
      m_prompter->shown[0].text.find(u"Operation:\tExpanding server (1 further errors)\r\nError Code:\t0x80070005"),
      std::u16string::npos);
  EXPECT_FALSE(tree->Record(tree->topLevelItem(0)).expanded);

  Key(tree, "TARVEL-SRV", Qt::Key_Left);
  Key(tree, "TARVEL-SRV", Qt::Key_Right);
  EXPECT_EQ(Children(tree->topLevelItem(0)), "Alice Archer;Bob Baker;Carol Chen;David Dunn;Administrator;");
  EXPECT_TRUE(tree->Record(tree->topLevelItem(0)).expanded);
  EXPECT_EQ(m_prompter->shown.size(), 1u);
}

TEST_F(MailboxPage, LeavingThePageWritesTheTreeIntoTheServicesLists) {
  const struct {
    const char* what;
    std::function<void(CMailboxTree*)> keys;
    // Zed has an entry, checked with an exclusion, but no node: it is
    // carried over and reconciled with its server.
    std::pair<int, int> alice, bob, carol, zed;
    ProcessingStatus publicFolders;
  } cases[] = {
      {"nothing expanded keeps every entry",
       [](CMailboxTree*) {},
       {PSPartiallyChecked, 1},
       {PSChecked, 0},
       {-1, -1},
       {PSChecked, 0},
       PSNotChecked},
      {"the server checked unread keeps a partial mailbox's exclusions",
       [](CMailboxTree* tree) {
         Key(tree, "TARVEL-SRV", Qt::Key_Space);
         Key(tree, "TARVEL-SRV", Qt::Key_Space);
       },
       {PSPartiallyChecked, 1},
       {PSChecked, 0},
       {-1, -1},
       {PSPartiallyChecked, 1},
       PSNotChecked},
      {"the server unchecked unread clears every mailbox",
       [](CMailboxTree* tree) { Key(tree, "TARVEL-SRV", Qt::Key_Space); },
       {PSNotChecked, 0},
       {PSNotChecked, 0},
       {-1, -1},
       {PSNotChecked, 0},
       PSNotChecked},
      // The server becomes checked with it; the mailbox the administrator
      // checked ends checked, without its former exclusions.
      {"a partial mailbox checked unread ends checked",
       [](CMailboxTree* tree) {
         Key(tree, "TARVEL-SRV", Qt::Key_Right);
         Key(tree, "Alice Archer", Qt::Key_Space);
         Key(tree, "Alice Archer", Qt::Key_Space);
       },
       {PSChecked, 0},
       {PSChecked, 0},
       {PSChecked, 0},
       {PSPartiallyChecked, 1},
       PSNotChecked},
      {"a folder unchecked in a read mailbox excludes it and its partial parent",
       [](CMailboxTree* tree) {
         Key(tree, "TARVEL-SRV", Qt::Key_Right);
         Key(tree, "Alice Archer", Qt::Key_Right);
         Key(tree, "Projects", Qt::Key_Space);
       },
       {PSPartiallyChecked, 2},
       {PSChecked, 0},
       {PSChecked, 0},
       {PSChecked, 0},
       PSNotChecked},
      {"the public folders clicked unread change their state only",
       [](CMailboxTree* tree) { Key(tree, "Public Folders", Qt::Key_Space); },
       {PSPartiallyChecked, 1},
       {PSChecked, 0},
       {-1, -1},
       {PSChecked, 0},
       PSChecked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CComPtr<ITarvelServerList> servers;
    ASSERT_EQ(Control()->get_Servers(&servers), S_OK);
    servers->Clear();
    CComPtr<ITarvelServer> server;
    ASSERT_EQ(servers->Add(CComBSTR(u"TARVEL-SRV"), &server), S_OK);
    server->put_SelectedForProcessing(PSPartiallyChecked);
    CComPtr<ITarvelMailboxList> mailboxes;
    ASSERT_EQ(Control()->get_Mailboxes(&mailboxes), S_OK);
    mailboxes->Clear();
    SetMailbox(u"Alice Archer", PSPartiallyChecked, true);
    SetMailbox(u"Bob Baker", PSChecked, false);
    SetMailbox(u"Zed Gone", PSChecked, true);
    Control()->put_PublicFoldersSelectedForProcessing(PSNotChecked);

    std::optional<CPageHost> host;
    CWizardMailboxPage* page = Open(host);
    c.keys(page->Tree());
    host->OnWizNext();
    EXPECT_EQ(host->GetActivePage()->objectName(), "dlg144");
    EXPECT_EQ(Entry(u"Alice Archer"), c.alice);
    EXPECT_EQ(Entry(u"Bob Baker"), c.bob);
    EXPECT_EQ(Entry(u"Carol Chen"), c.carol);
    EXPECT_EQ(Entry(u"Zed Gone"), c.zed);
    ProcessingStatus publicFolders = PSNotChecked;
    Control()->get_PublicFoldersSelectedForProcessing(&publicFolders);
    EXPECT_EQ(publicFolders, c.publicFolders);
    EXPECT_TRUE(m_prompter->shown.empty());
  }
}

// Without an organisation the walk fails: said once, after the walk, then
// the message for a tree without servers; the public folders stay offered.
TEST_F(ServiceFixture, WithoutAnOrganisationTheTreeOffersThePublicFoldersOnly) {
  m_settings->Account = u"svc-pages@tarvel.local";
  std::optional<CPageHost> host;
  host.emplace(m_settings.get(), [] { return new CWizardMailboxPage(true); });
  CMailboxTree* tree = static_cast<CWizardMailboxPage*>(host->GetActivePage())->Tree();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "Public Folders");
  QCoreApplication::processEvents();  // a report posted from a callback would come now
  ASSERT_EQ(m_prompter->shown.size(), 2u);
  EXPECT_NE(m_prompter->shown[0].text.find(u"Operation:\tBuilding list of Exchange Servers"), std::u16string::npos);
  const std::u16string& last = m_prompter->shown.back().text;
  EXPECT_EQ(last.rfind(u"The account svc-pages@tarvel.local does not have appropriate access rights", 0), 0u);
}

class MailboxPageSaving : public MailboxPage {
 protected:
  void SetUp() override {
    MailboxPage::SetUp();
    SetMailbox(u"Alice Archer", PSPartiallyChecked, true);
    SetMailbox(u"Bob Baker", PSChecked, false);
    CComPtr<ITarvelServerList> servers;
    ASSERT_EQ(Control()->get_Servers(&servers), S_OK);
    CComPtr<ITarvelServer> server;
    ASSERT_EQ(servers->Add(CComBSTR(u"TARVEL-SRV"), &server), S_OK);
    server->put_SelectedForProcessing(PSPartiallyChecked);
    ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
  }
};

// The lists are rebuilt call by call: a save that fails part-way puts the
// saved selection back in the service, and the tree stays as it was left.
TEST_F(MailboxPageSaving, AFailedSaveLeavesTheServiceWithTheSavedSelection) {
  FaultingControl()->saveResult = E_ACCESSDENIED;
  std::optional<CPageHost> host;
  CWizardMailboxPage* page = Open(host);
  Key(page->Tree(), "TARVEL-SRV", Qt::Key_Space);
  host->OnWizNext();
  EXPECT_EQ(host->GetActivePage(), page) << "the page stays";
  EXPECT_EQ(m_prompter->shown.size(), 1u);
  EXPECT_EQ(Entry(u"Alice Archer"), std::make_pair(int{PSPartiallyChecked}, 1));
  EXPECT_EQ(Entry(u"Bob Baker"), std::make_pair(int{PSChecked}, 0));
  EXPECT_EQ(page->Tree()->Record(page->Tree()->topLevelItem(0)).state, PSNotChecked);
}

// While the service processes, no worker may meet half-built lists.
TEST_F(MailboxPageSaving, ProcessingIsSwitchedOffForTheRebuildAndOnAfterIt) {
  CFaultingControl* control = FaultingControl();
  control->processing = true;
  std::optional<CPageHost> host;
  Open(host);
  host->OnWizNext();
  EXPECT_EQ(control->activeSwitches, (std::vector<VARIANT_BOOL>{VARIANT_FALSE, VARIANT_TRUE}));
  EXPECT_EQ(Entry(u"Alice Archer"), std::make_pair(int{PSPartiallyChecked}, 1));
}

// A save that fails at any call into the service's lists puts the saved
// selection back: the lists and the registry are as they were.
TEST_F(MailboxPageSaving, AFailureAtAnyListCallLeavesTheListsAndTheRegistryAsSaved) {
  // The saved configuration only: the service's midnight run writes the day's
  // mailed figures beside it, and the test may run across midnight.
  const auto registry = [] {
    qn::RegTreeSnapshot tree;
    const std::u16string settings = std::u16string(kProductKey) + u"\\Settings";
    EXPECT_EQ(qn::RegReadTree(HKEY_LOCAL_MACHINE, settings.c_str(), tree), ERROR_SUCCESS);
    return Flatten(tree);
  };
  // An entry of a mailbox the organisation no longer shows is carried over.
  SetMailbox(u"Zed Gone", PSChecked, false);
  ASSERT_EQ(Control()->SaveConfiguration(), S_OK);
  const auto before = registry();
  const struct {
    const char* interfaceName;
    const char* method;
  } calls[] = {
      {"ITarvelControl", "get_Mailboxes"},
      {"ITarvelMailbox", "Clone"},
      {"ITarvelControl", "put_MyMailboxSelectedForProcessing"},
      {"ITarvelServerList", "Clear"},
      {"ITarvelMailboxList", "get_Item"},
      {"ITarvelFolderList", "Clear"},
      {"ITarvelControl", "put_PublicFoldersSelectedForProcessing"},
      {"ITarvelServerList", "Add"},
      {"ITarvelServer", "put_SelectedForProcessing"},
      {"ITarvelMailboxList", "Add"},
      {"ITarvelMailbox", "put_SelectedForProcessing"},
      {"ITarvelMailbox", "put_Server"},
      {"ITarvelMailbox", "get_ExcludedFolders"},
      {"ITarvelFolderList", "Add"},
      {"ITarvelFolder", "put_DisplayName"},
      {"ITarvelFolder", "put_SelectedForProcessing"},
      {"ITarvelMailboxList", "AddItem"},
      {"ITarvelControl", "SaveConfiguration"},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(std::string(call.interfaceName) + "::" + call.method);
    m_prompter->shown.clear();
    std::optional<CPageHost> host;
    CWizardMailboxPage* page = Open(host);
    CMailboxTree* tree = page->Tree();
    // Every kind of list call: a folder of a read mailbox unchecked, the
    // public folders read and checked, the exclusions of an unread partially
    // checked mailbox kept.
    Key(tree, "TARVEL-SRV", Qt::Key_Right);
    Key(tree, "Bob Baker", Qt::Key_Right);
    Key(tree, "Projects", Qt::Key_Space);
    Key(tree, "Public Folders", Qt::Key_Right);
    Key(tree, "Public Folders", Qt::Key_Space);
    ASSERT_TRUE(m_prompter->shown.empty());
    qn::FailProxyCalls(call.interfaceName, call.method, E_ACCESSDENIED, qn::FailureSpan::kNextCalls, 1);
    host->OnWizNext();
    qn::ClearProxyCallFailures();
    EXPECT_EQ(host->GetActivePage(), page) << "the page stays";
    EXPECT_EQ(m_prompter->shown.size(), 1u);
    EXPECT_EQ(Entry(u"Alice Archer"), std::make_pair(int{PSPartiallyChecked}, 1));
    EXPECT_EQ(Entry(u"Bob Baker"), std::make_pair(int{PSChecked}, 0));
    EXPECT_EQ(Entry(u"Carol Chen"), std::make_pair(-1, -1));
    EXPECT_EQ(Entry(u"Zed Gone"), std::make_pair(int{PSChecked}, 0));
    ProcessingStatus publicFolders = PSChecked;
    Control()->get_PublicFoldersSelectedForProcessing(&publicFolders);
    EXPECT_EQ(publicFolders, PSNotChecked);
    EXPECT_EQ(registry(), before);
  }
}

}  // namespace
