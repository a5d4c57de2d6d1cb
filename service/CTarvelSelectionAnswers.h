// The answers to the engine's questions of what to process, from the
// selection lists: a mailbox, a user on a server, a folder and its
// subfolders. The lists guard themselves, so the answers take no lock.
#pragma once

#include "Atl.h"
#include "QnTarvLib.h"
#include "QnTarvelLib.h"

class CTarvelSelectionAnswers {
 public:
  struct Lists {
    CComPtr<ITarvelServerList> servers;
    CComPtr<ITarvelMailboxList> mailboxes;
    CComPtr<ITarvelFolderList> publicFolders;
  };

  // Given once the control's lists are made, before it is shared, and let go
  // of first when it is released.
  void Attach(Lists lists) { m_lists = std::move(lists); }
  void Detach() { m_lists = {}; }

  // Each raises a COM error when a list or the store fails.
  bool ProcessMailbox(IFennickMailStore* store);
  // A user without an entry of its own follows its server.
  bool IsUserSelected(BSTR userName, BSTR serverName);
  bool ProcessFolder(IFennickMailStore* store, IFennickMailFolder* folder, bool subFolders);

 private:
  CComPtr<ITarvelMailbox> FindSelectionEntry(IFennickMailStore2* store);
  CComPtr<ITarvelFolder> FindExcludedFolderEntry(IFennickMailStore2* store, IFennickMailFolder* folder);
  bool IsServerSelected(BSTR serverName);
  bool IsMailboxEntrySelected(ITarvelMailbox* entry, BSTR serverName);

  // Set before the control is shared and cleared when it is released.
  Lists m_lists;
};
