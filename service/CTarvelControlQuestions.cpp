// The engine's questions, answered from the stopping flag and the selection
// lists. The lists guard themselves; only QueryContinue takes a lock here.
#include "CMTLockScope.h"
#include "CTarvelControl.h"
#include "SelectionKey.h"
#include "SelectionListContents.h"

namespace {

bool IsSelected(ProcessingStatus status) { return status == PSChecked || status == PSPartiallyChecked; }

// An entry of a list, or none. A lookup refused with E_INVALIDARG finds none.
template <class ListItf, class ItemItf>
CComPtr<ItemItf> LookUp(ListItf* list, BSTR key) {
  CComPtr<ItemItf> entry;
  const HRESULT hr = list->get_Item(key, &entry);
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

CComPtr<ITarvelMailbox> CTarvelControl::FindSelectionEntry(IFennickMailStore2* store) {
  if (IsEmptyList(m_servers)) return nullptr;
  CComBSTR mailbox;
  qn::Check(store->get_MailboxName(&mailbox));
  return LookUp<ITarvelMailboxList, ITarvelMailbox>(m_mailboxes, mailbox);
}

CComPtr<ITarvelFolder> CTarvelControl::FindExcludedFolderEntry(IFennickMailStore2* store, IFennickMailFolder* folder) {
  const CComPtr<ITarvelMailbox> entry = FindSelectionEntry(store);
  if (!entry) return nullptr;
  CComPtr<ITarvelFolderList> excluded;
  qn::Check(entry->get_ExcludedFolders(&excluded));
  if (!excluded) return nullptr;
  CComBSTR entryId;
  qn::Check(folder->get_EntryID(&entryId));
  return LookUp<ITarvelFolderList, ITarvelFolder>(excluded, entryId);
}

bool CTarvelControl::IsServerSelected(BSTR serverName) {
  const CComPtr<ITarvelServer> server = LookUp<ITarvelServerList, ITarvelServer>(m_servers, serverName);
  if (!server) return false;
  ProcessingStatus status = PSNotChecked;
  qn::Check(server->get_SelectedForProcessing(&status));
  return IsSelected(status);
}

// The entry's Server follows the server on which the engine last met the user.
bool CTarvelControl::IsMailboxEntrySelected(ITarvelMailbox* entry, BSTR serverName) {
  CComBSTR recorded;
  qn::Check(entry->get_Server(&recorded));
  if (!qn::SelectionKeysEqual(qn::TextUpToNul(recorded), qn::TextUpToNul(serverName)))
    qn::Check(entry->put_Server(serverName));
  ProcessingStatus status = PSNotChecked;
  qn::Check(entry->get_SelectedForProcessing(&status));
  return IsSelected(status);
}

// A user without an entry of its own follows its server.
bool CTarvelControl::IsUserSelected(BSTR userName, BSTR serverName) {
  if (const CComPtr<ITarvelMailbox> entry = LookUp<ITarvelMailboxList, ITarvelMailbox>(m_mailboxes, userName))
    return IsMailboxEntrySelected(entry, serverName);
  return IsServerSelected(serverName);
}

STDMETHODIMP CTarvelControl::QueryContinue(VARIANT_BOOL* pfContinue) {
  if (!pfContinue) return E_POINTER;
  CMTLockScope scope(m_stopLock);
  *pfContinue = m_stopping ? VARIANT_FALSE : VARIANT_TRUE;
  if (m_stopping) m_toldToStop = true;
  return S_OK;
}

STDMETHODIMP CTarvelControl::QueryProcessMailbox(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pStore || !pfProcess) return E_POINTER;
    CComPtr<IFennickMailStore2> store;
    qn::Check(pStore->QueryInterface(IID_IFennickMailStore2, reinterpret_cast<void**>(&store)));
    bool process = false;
    if (const CComPtr<ITarvelMailbox> entry = FindSelectionEntry(store)) {
      ProcessingStatus status = PSNotChecked;
      qn::Check(entry->get_SelectedForProcessing(&status));
      process = IsSelected(status);
    } else {
      CComBSTR server;
      qn::Check(store->get_ServerName(&server));
      process = IsServerSelected(server);
    }
    *pfProcess = process ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::QueryProcessUser(BSTR bszUserName, BSTR bszServerName, VARIANT_BOOL* pfProcess) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pfProcess) return E_POINTER;
    // Two empty names are the service account's own mailbox, which the
    // administrator selects by its own flag, not by a list entry.
    if (qn::TextUpToNul(bszUserName).empty() && qn::TextUpToNul(bszServerName).empty())
      return get_MyMailboxSelectedForProcessing(pfProcess);
    *pfProcess = IsUserSelected(bszUserName, bszServerName) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

// A public folder is processed and descended into only when it is listed and
// not unchecked; a mailbox folder is processed unless it is listed, and its
// subfolders are visited unless it is listed as unchecked.
HRESULT CTarvelControl::AnswerFolderQuestion(IFennickMailStore* pStore, IFennickMailFolder* pFolder, bool subFolders,
                                             VARIANT_BOOL* pfProcess) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!pStore || !pFolder || !pfProcess) return E_POINTER;
    VARIANT_BOOL isPublic = VARIANT_FALSE;
    qn::Check(pStore->get_IsPublicFolderStore(&isPublic));
    bool process = false;
    if (isPublic == VARIANT_TRUE) {
      CComBSTR entryId;
      qn::Check(pFolder->get_EntryID(&entryId));
      ProcessingStatus status = PSNotChecked;
      if (const CComPtr<ITarvelFolder> entry = LookUp<ITarvelFolderList, ITarvelFolder>(m_publicFolders, entryId))
        qn::Check(entry->get_SelectedForProcessing(&status));
      process = status != PSNotChecked;
    } else {
      CComPtr<IFennickMailStore2> store;
      qn::Check(pStore->QueryInterface(IID_IFennickMailStore2, reinterpret_cast<void**>(&store)));
      if (const CComPtr<ITarvelFolder> excluded = FindExcludedFolderEntry(store, pFolder)) {
        ProcessingStatus status = PSNotChecked;
        qn::Check(excluded->get_SelectedForProcessing(&status));
        process = subFolders && status != PSNotChecked;
      } else {
        process = true;
      }
    }
    *pfProcess = process ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

STDMETHODIMP CTarvelControl::QueryProcessFolder(IFennickMailStore* pStore, IFennickMailFolder* pFolder,
                                                VARIANT_BOOL* pfProcess) {
  return AnswerFolderQuestion(pStore, pFolder, false, pfProcess);
}

STDMETHODIMP CTarvelControl::QueryProcessSubFolders(IFennickMailStore* pMailStore, IFennickMailFolder* pMailFolder,
                                                    VARIANT_BOOL* pfProcess) {
  return AnswerFolderQuestion(pMailStore, pMailFolder, true, pfProcess);
}
