// The MAPI message store behind a mail store (IFennickMailStore::get_MAPIObject),
// with the Exchange administration interface: the mailbox tables of servers.
#pragma once

#include <memory>

#include "EdkMdb.h"
#include "FennickObjects.h"
#include "StoreContext.h"

class CFennickMsgStore : public CComObjectRootEx<CComMultiThreadModel>, public IExchangeManageStore {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickMsgStore)
  BEGIN_COM_MAP(CFennickMsgStore)
    COM_INTERFACE_ENTRY(IExchangeManageStore)
    COM_INTERFACE_ENTRY_IID(IUnknown::kIID, IUnknown)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::StoreContext> context, IUnknown** store);
  const std::shared_ptr<qn::store::StoreContext>& Context() const { return m_context; }

  // IExchangeManageStore: GetMailboxTable; the rest is not supported here.
  STDMETHODIMP CreateStoreEntryID(LPSTR lpszMsgStoreDN, LPSTR lpszMailboxDN, ULONG ulFlags, ULONG* lpcbEntryID,
                                  LPENTRYID* lppEntryID) override;
  STDMETHODIMP EntryIDFromSourceKey(ULONG cFolderKeySize, BYTE* lpFolderSourceKey, ULONG cMessageKeySize,
                                    BYTE* lpMessageSourceKey, ULONG* lpcbEntryID, LPENTRYID* lppEntryID) override;
  STDMETHODIMP GetRights(ULONG cbUserEntryID, LPENTRYID lpUserEntryID, ULONG cbEntryID, LPENTRYID lpEntryID,
                         ULONG* lpulRights) override;
  // Every mailbox of the server named by its legacy DN, system mailboxes
  // included: MAPI_E_NOT_FOUND for a DN that names no server.
  STDMETHODIMP GetMailboxTable(LPSTR lpszServerName, LPMAPITABLE* lppTable, ULONG ulFlags) override;
  STDMETHODIMP GetPublicFolderTable(LPSTR lpszServerName, LPMAPITABLE* lppTable, ULONG ulFlags) override;

 private:
  std::shared_ptr<qn::store::StoreContext> m_context;
};
