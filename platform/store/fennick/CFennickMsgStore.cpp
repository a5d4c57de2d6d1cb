/*
 * Answers one administrative request, the mailbox table of a server, and declines the others with
 * MAPI_E_NO_SUPPORT. For the table, the server's distinguished name is looked up in the database,
 * its rows go into a table engine, and a CMapiTable over that engine is returned.
 */
#include "CFennickMsgStore.h"

#include "CMapiTable.h"
#include "FennickCall.h"
#include "MailboxTable.h"
#include "MapiCode.h"
#include "StoreText.h"
#include "TableEngine.h"

using qn::fennick::Call;
using qn::store::StoreError;

HRESULT CFennickMsgStore::Create(std::shared_ptr<qn::store::StoreContext> context, IUnknown** store) {
  CComObject<CFennickMsgStore>* object = nullptr;
  HRESULT hr = CComObject<CFennickMsgStore>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_context = std::move(context);
  return qn::fennick::HandOut(object, store);
}

// The unsupported methods still clear each output the caller supplied, so nobody reads an
// uninitialised length or pointer after the failure.
STDMETHODIMP CFennickMsgStore::CreateStoreEntryID(LPSTR, LPSTR, ULONG, ULONG* lpcbEntryID, LPENTRYID* lppEntryID) {
  if (lpcbEntryID) *lpcbEntryID = 0;
  if (lppEntryID) *lppEntryID = nullptr;
  return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CFennickMsgStore::EntryIDFromSourceKey(ULONG, BYTE*, ULONG, BYTE*, ULONG* lpcbEntryID,
                                                    LPENTRYID* lppEntryID) {
  if (lpcbEntryID) *lpcbEntryID = 0;
  if (lppEntryID) *lppEntryID = nullptr;
  return MAPI_E_NO_SUPPORT;
}

STDMETHODIMP CFennickMsgStore::GetRights(ULONG, LPENTRYID, ULONG, LPENTRYID, ULONG* lpulRights) {
  if (lpulRights) *lpulRights = 0;
  return MAPI_E_NO_SUPPORT;
}

// *lppTable stays null until the last step, so a failure on the way hands out no half-configured
// table.
STDMETHODIMP CFennickMsgStore::GetMailboxTable(LPSTR lpszServerName, LPMAPITABLE* lppTable, ULONG ulFlags) {
  return Call("IExchangeManageStore::GetMailboxTable", [&]() -> HRESULT {
    if (!lppTable) return MAPI_E_INVALID_PARAMETER;
    *lppTable = nullptr;
    // Removes the two accepted flags and refuses whatever is left: 0x80000004 fails because 0x4
    // remains once MAPI_UNICODE is masked out.
    if (ulFlags & ~(MAPI_UNICODE | MAPI_DEFERRED_ERRORS)) return MAPI_E_UNKNOWN_FLAGS;
    // An empty name is an error; it does not select a default server.
    if (!lpszServerName || !*lpszServerName) return MAPI_E_INVALID_PARAMETER;
    std::u16string dn = qn::store::AnsiToUtf16(lpszServerName);
    auto db = m_context->Db();
    auto server = db->FindServerByLegacyDn(dn);
    // Thrown rather than returned so that the message with the name travels with the code.
    if (!server) throw StoreError(MAPI_E_NOT_FOUND, u"No Exchange server has the distinguished name " + dn + u".");
    auto engine = std::make_shared<qn::store::TableEngine>(qn::store::MailboxTableRows(*db, *server));
    CComPtr<IMAPITable> table;
    HRESULT hr = CMapiTable::Create(engine, &table);
    if (FAILED(hr)) return hr;
    if (!(ulFlags & MAPI_UNICODE)) {
      // Without MAPI_UNICODE the text columns come as 8-bit strings.
      std::vector<ULONG> columns = qn::store::MailboxTableColumns();
      // The tag array has variable length, a count followed by the tags, so it is built in a byte
      // buffer of the computed size. Each PT_UNICODE tag changes type only: 0x3001001F becomes
      // 0x3001001E, with the id kept. Other types pass unchanged.
      std::vector<BYTE> buffer(CbNewSPropTagArray(columns.size()));
      auto* tags = reinterpret_cast<LPSPropTagArray>(buffer.data());
      tags->cValues = static_cast<ULONG>(columns.size());
      for (size_t i = 0; i < columns.size(); ++i)
        tags->aulPropTag[i] =
            PROP_TYPE(columns[i]) == PT_UNICODE ? CHANGE_PROP_TYPE(columns[i], PT_STRING8) : columns[i];
      hr = table->SetColumns(tags, 0);
      if (FAILED(hr)) return hr;
    }
    *lppTable = table.Detach();
    return S_OK;
  });
}

STDMETHODIMP CFennickMsgStore::GetPublicFolderTable(LPSTR, LPMAPITABLE* lppTable, ULONG) {
  if (lppTable) *lppTable = nullptr;
  return MAPI_E_NO_SUPPORT;
}
