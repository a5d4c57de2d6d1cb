// The mailbox selection (dialog 138, the "Mailboxes" tab of the maintenance
// sheet): the organisation's servers, their mailboxes, a mailbox's folders and
// the public folders in one tree, read lazily through the processors the
// service makes, each node checked from the service's selection lists; leaving
// the page writes the tree back into the lists and saves the configuration.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CComPtr.h"
#include "CMailboxSelection.h"
#include "CPagePtr.h"
#include "CWizardInteriorPage.h"
#include "QnTarvLib.h"

class CMailboxTree;

class CWizardMailboxPage : public CWizardInteriorPage {
  Q_OBJECT

 public:
  explicit CWizardMailboxPage(bool wizardMode);
  ~CWizardMailboxPage() override;

  void OnInitDialog() override;
  int OnWizardNext() override;
  int OnWizardBack() override;
  bool OnApply() override;
  bool OnQueryCancel() override;
  CWizardPage* CreateNextPage() override;
  DWORD GetHelpContextId() override;
  std::u16string GetHelpFile() override;

  using Node = CMailboxSelection::Node;

  CMailboxTree* Tree() const { return m_tree; }
  CMailboxSelection& Selection() const;

  // What the processors' sinks hand over during Process. An item adds a node;
  // a failure is only noted, and reported once Process has returned.
  enum class Walk { kOrganisation, kServer, kPublicFolders };
  HRESULT OnProcessorItem(Walk walk, IUnknown* item);
  void OnProcessorError(HRESULT hr);

  void BuildServerTree();
  void ExpandNode(Node* node);
  void SaveSelection();

 private:
  void InsertPublicFoldersRoot();
  void AddServerNode(IFennickExchangeServer* server);
  void AddMailboxNode(IFennickMailStore* mailbox);
  void AddPublicFolderNode(IFennickMailFolder* folder);
  // `name` replaces the folder's own display name.
  Node* AddFolderNode(Node* parent, IFennickMailFolder* folder, const std::u16string* mailbox,
                      const std::u16string* name = nullptr);
  void AddFolderTree(Node* parent, IFennickMailFolder* folder, const std::u16string* mailbox);
  int GetFolderImage(IFennickMailFolder* folder, const std::u16string& entryId);
  // The entry ids of the folder's store's special folders with their images.
  static std::vector<std::pair<std::u16string, int>> ReadSpecialFolders(IFennickMailFolder* folder);
  void ExpandServer(Node* node);
  void ExpandMailbox(Node* node);
  void ExpandPublicFolders();
  ProcessingStatus ComputeMailboxState(const std::u16string& name);
  ProcessingStatus ComputeFolderState(Node* parent, const std::u16string* mailbox, const std::u16string& entryId);
  // Runs a processor's walk with a sink of this page, then reports the first
  // failure the sink was told of, once.
  template <class Processor, class Advise>
  void RunWalk(Processor* processor, enum Walk walk);
  void ReportWalkFailures();
  // What a save writes and what it knows without asking the service again:
  // the servers' states (CMailboxSelection::ServerStates), the mailbox keys it
  // has written and the entries it added.
  struct SaveLists {
    CComPtr<ITarvelServerList> servers;
    CComPtr<ITarvelMailboxList> mailboxes;
    CComPtr<ITarvelFolderList> publicFolders;
    std::map<std::u16string, ProcessingStatus> serverStates;
    std::set<std::u16string> savedKeys;
    std::map<IUnknown*, CComPtr<IUnknown>> savedEntries;  // by identity, held
  };
  // Where the folder nodes below a node go: a mailbox's exclusions (read once
  // for the mailbox, none when the mailbox keeps none) or the public folders.
  struct FolderOwner {
    bool ofMailbox = false;
    CComPtr<ITarvelMailbox> mailbox;
    CComPtr<ITarvelFolderList> excluded;
  };
  void SaveNode(Node* node, SaveLists& lists, FolderOwner& owner);
  FolderOwner SaveMailboxNode(Node* node, SaveLists& lists);
  // Entries of mailboxes without a node: each replaced by a copy and
  // reconciled with its server.
  void CarryOverFormerEntries(SaveLists& lists);
  // Leaves the page: the save under "Gathering dialog data", reported.
  bool Save();

  CMailboxTree* m_tree = nullptr;
  Node* m_currentServer = nullptr;
  bool m_enumerationFailed = false;
  HRESULT m_firstFailure = S_OK;
  int m_furtherFailures = 0;
  // What one expansion reads once for all the nodes it adds.
  struct Expansion {
    CComPtr<ITarvelMailboxList> mailboxes;
    std::optional<std::vector<std::pair<std::u16string, int>>> specialFolders;
  };
  Expansion m_expansion;
  CPagePtr<CWizardPage> m_next;
};
