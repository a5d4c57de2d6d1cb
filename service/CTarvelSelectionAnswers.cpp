/*
 * Answers the engine's selection questions by looking up the store's mailbox name, server name or
 * folder entry ID in the attached lists. A mailbox's own entry decides before its server's, and a
 * folder is looked up in the public list or in its mailbox's excluded folders, depending on the
 * store. Something not listed is an answer and yields a null entry, while other COM failures leave
 * as errors through qn::Check. Attach must have supplied the lists before a question is asked.
 */
#include "CTarvelSelectionAnswers.h"

#include "SelectionKey.h"
#include "SelectionListContents.h"

namespace {

bool IsSelectedStatus(ProcessingStatus status) { return status == PSChecked || status == PSPartiallyChecked; }

// An entry of a list, or none. A lookup refused with E_INVALIDARG finds none.
template <class ListItf, class ItemItf>
CComPtr<ItemItf> LookUp(ListItf* list, BSTR key) {
  CComPtr<ItemItf> entry;
  const HRESULT hr = list->get_Item(key, &entry);
  // Tested before the check, so that a key without an entry becomes null and the callers can fall
  // back instead of raising an error.
  if (hr == E_INVALIDARG) return nullptr;
  qn::Check(hr);
  return entry;
}

// The control's own list, in this process.
bool IsEmptyList(ITarvelServerList* list) {
  CComPtr<qn::service::ISelectionListContents<ITarvelServer>> contents;
  qn::Check(list->QueryInterface(uuidof<qn::service::ISelectionListContents<ITarvelServer>>(),
                                 reinterpret_cast<void**>(&contents)));
  bool empty = true;
  qn::Check(contents->IsEmpty(&empty));
  return empty;
}

}  // namespace

CComPtr<ITarvelMailbox> CTarvelSelectionAnswers::FindSelectionEntry(IFennickMailStore2* store) {
  // With no servers listed, mailbox entries do not count: ProcessMailbox then falls through to the
  // server lookup and answers false, and ProcessFolder finds no exclusions. IsUserSelected looks
  // in the mailbox list directly and is not bound by this.
  if (IsEmptyList(m_lists.servers)) return nullptr;
  CComBSTR mailbox;
  qn::Check(store->get_MailboxName(&mailbox));
  return LookUp<ITarvelMailboxList, ITarvelMailbox>(m_lists.mailboxes, mailbox);
}

CComPtr<ITarvelFolder> CTarvelSelectionAnswers::FindExcludedFolderEntry(IFennickMailStore2* store,
                                                                        IFennickMailFolder* folder) {
  const CComPtr<ITarvelMailbox> entry = FindSelectionEntry(store);
  if (!entry) return nullptr;
  CComPtr<ITarvelFolderList> excluded;
  qn::Check(entry->get_ExcludedFolders(&excluded));
  if (!excluded) return nullptr;
  CComBSTR entryId;
  qn::Check(folder->get_EntryID(&entryId));
  return LookUp<ITarvelFolderList, ITarvelFolder>(excluded, entryId);
}

bool CTarvelSelectionAnswers::IsServerSelected(BSTR serverName) {
  const CComPtr<ITarvelServer> server = LookUp<ITarvelServerList, ITarvelServer>(m_lists.servers, serverName);
  if (!server) return false;
  ProcessingStatus status = PSNotChecked;
  qn::Check(server->get_SelectedForProcessing(&status));
  return IsSelectedStatus(status);
}

// The entry's Server follows the server on which the engine last met the user.
bool CTarvelSelectionAnswers::IsMailboxEntrySelected(ITarvelMailbox* entry, BSTR serverName) {
  CComBSTR recorded;
  qn::Check(entry->get_Server(&recorded));
  // Compared as selection keys, each up to its first NUL, so the entry is written only when the
  // server really differs. The write comes before the status is read, so an unselected entry is
  // updated too.
  if (!qn::SelectionKeysEqual(qn::TextUpToNul(recorded), qn::TextUpToNul(serverName)))
    qn::Check(entry->put_Server(serverName));
  ProcessingStatus status = PSNotChecked;
  qn::Check(entry->get_SelectedForProcessing(&status));
  return IsSelectedStatus(status);
}

bool CTarvelSelectionAnswers::IsUserSelected(BSTR userName, BSTR serverName) {
  // An entry decides alone: an unchecked user on a checked server yields false.
  if (const CComPtr<ITarvelMailbox> entry = LookUp<ITarvelMailboxList, ITarvelMailbox>(m_lists.mailboxes, userName))
    return IsMailboxEntrySelected(entry, serverName);
  return IsServerSelected(serverName);
}

bool CTarvelSelectionAnswers::ProcessMailbox(IFennickMailStore* pStore) {
  CComPtr<IFennickMailStore2> store;
  qn::Check(pStore->QueryInterface(IID_IFennickMailStore2, reinterpret_cast<void**>(&store)));
  if (const CComPtr<ITarvelMailbox> entry = FindSelectionEntry(store)) {
    ProcessingStatus status = PSNotChecked;
    qn::Check(entry->get_SelectedForProcessing(&status));
    return IsSelectedStatus(status);
  }
  CComBSTR server;
  qn::Check(store->get_ServerName(&server));
  return IsServerSelected(server);
}

// A public folder is processed and descended into only when it is listed and
// not unchecked; a mailbox folder is processed unless it is listed, and its
// subfolders are visited unless it is listed as unchecked.
bool CTarvelSelectionAnswers::ProcessFolder(IFennickMailStore* pStore, IFennickMailFolder* pFolder, bool subFolders) {
  VARIANT_BOOL isPublic = VARIANT_FALSE;
  qn::Check(pStore->get_IsPublicFolderStore(&isPublic));
  if (isPublic == VARIANT_TRUE) {
    CComBSTR entryId;
    qn::Check(pFolder->get_EntryID(&entryId));
    // Stays unchecked when the folder is not listed, so the answer is then false; subFolders makes
    // no difference for public folders.
    ProcessingStatus status = PSNotChecked;
    if (const CComPtr<ITarvelFolder> entry = LookUp<ITarvelFolderList, ITarvelFolder>(m_lists.publicFolders, entryId))
      qn::Check(entry->get_SelectedForProcessing(&status));
    return status != PSNotChecked;
  }
  CComPtr<IFennickMailStore2> store;
  qn::Check(pStore->QueryInterface(IID_IFennickMailStore2, reinterpret_cast<void**>(&store)));
  if (const CComPtr<ITarvelFolder> excluded = FindExcludedFolderEntry(store, pFolder)) {
    ProcessingStatus status = PSNotChecked;
    qn::Check(excluded->get_SelectedForProcessing(&status));
    // For a partially checked entry, subFolders false gives false and the folder itself is
    // skipped, while subFolders true gives true and its subfolders are visited. An unchecked entry
    // gives false both times.
    return subFolders && status != PSNotChecked;
  }
  return true;
}
