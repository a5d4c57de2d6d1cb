/*
 * Registers the mailbox class and makes deep copies of a mailbox, first its own properties, then
 * its excluded folders one by one.
 */
#include "CTarvelMailbox.h"

#include "ServiceRoutines.h"

OBJECT_ENTRY_AUTO(CLSID_TarvelMailbox, CTarvelMailbox)

STDMETHODIMP CTarvelMailbox::Clone(ITarvelMailbox** ppNewMailbox) {
  return qn::ComGuard([&]() -> HRESULT {
    if (!ppNewMailbox) return E_POINTER;
    *ppNewMailbox = nullptr;
    // Mailbox item lock, then the folder list's lock, then each folder's.
    CMTLockScope scope(m_itemLock);
    // Checked before anything is made, so a mailbox without its folder list yields no copy.
    if (!m_childList) return E_POINTER;
    CComPtr<ITarvelMailbox> clone = qn::service::CreateRunningObject<ITarvelMailbox>(CLSID_TarvelMailbox);
    CComBSTR text;
    qn::Check(get_Key(&text));
    qn::Check(clone->put_Key(text));
    qn::Check(get_Server(&text));
    qn::Check(clone->put_Server(text));
    ProcessingStatus selected = PSNotChecked;
    qn::Check(get_SelectedForProcessing(&selected));
    qn::Check(clone->put_SelectedForProcessing(selected));

    CComPtr<ITarvelFolderList> cloneFolders;
    // The new mailbox brings its own empty list; the folders go straight into it.
    qn::Check(clone->get_ExcludedFolders(&cloneFolders));
    if (!cloneFolders) return E_POINTER;
    qn::service::ForEachItem<ITarvelFolder>(m_childList.p, [&](ITarvelFolder* folder) {
      CComPtr<ITarvelFolder> folderClone;
      // Cloned, not shared: a status changed in the copy leaves the original folder as it was. One
      // failing folder abandons the whole copy.
      qn::Check(folder->Clone(&folderClone));
      qn::Check(cloneFolders->AddItem(folderClone));
    });
    *ppNewMailbox = clone.Detach();
    return S_OK;
  });
}
