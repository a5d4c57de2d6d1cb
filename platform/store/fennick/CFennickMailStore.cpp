/*
 * Presents one mail store to COM callers on top of a StoreContext that it shares with the objects
 * it hands out. The folder getters all end in FolderOf, which looks up a record and wraps it in a
 * new folder object; the role-based ones reach it through Folder, the root by its id. The
 * remaining getters answer from the context, from the session, or from the row values given at
 * creation. Create has to fill the fields before the object is handed out, because the methods use
 * m_context without checking it.
 */
#include "CFennickMailStore.h"

#include "CFennickMailFolder.h"
#include "CFennickMsgStore.h"
#include "CFennickNamedProperties.h"
#include "FennickCall.h"
#include "MailSessionState.h"
#include "PropVariant.h"

using qn::fennick::Call;
using qn::store::FolderRole;

// CreateInstance takes no arguments, so the fields are filled in afterwards and the object reaches
// the caller only through HandOut as the last step. A failed creation returns before `store` is
// touched.
HRESULT CFennickMailStore::Create(std::shared_ptr<qn::store::StoreContext> context, IFennickMailSession* session,
                                  IFennickMailStore** store, qn::store::PropMap row) {
  CComObject<CFennickMailStore>* object = nullptr;
  HRESULT hr = CComObject<CFennickMailStore>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_context = std::move(context);
  // m_session is a CComPtr, so the store holds a reference and keeps its session alive.
  object->m_session = session;
  object->m_row = std::move(row);
  // Read once and kept, so that QueryInterface for IFennickMailStore2 gives the same answer for
  // the whole life of this object, as COM requires, even if the injector's setting changes later.
  object->m_withoutStore2 = qn::store::FaultInjector::Instance().StoresWithoutStore2();
  return qn::fennick::HandOut(object, store);
}

// A missing folder gives S_OK with a null *ppFolder, so callers have to test the pointer as well
// as the HRESULT. `find` runs only once ppFolder is known to be usable.
HRESULT CFennickMailStore::FolderOf(const char* operation,
                                    const std::function<std::optional<qn::store::FolderRecord>()>& find,
                                    IFennickMailFolder** ppFolder) {
  return Call(operation, [&]() -> HRESULT {
    if (!ppFolder) return E_POINTER;
    *ppFolder = nullptr;
    const std::optional<qn::store::FolderRecord> record = find();
    if (!record) return S_OK;
    // The folder is created with this store as its parent and with the same context.
    return CFennickMailFolder::Create(m_context, this, *record, {}, ppFolder);
  });
}

HRESULT CFennickMailStore::Folder(const char* operation, FolderRole role, IFennickMailFolder** ppFolder) {
  return FolderOf(
      operation, [&] { return m_context->DefaultFolder(role); }, ppFolder);
}

// The root has no FolderRole here; its record is fetched from the database by the id the context
// holds.
STDMETHODIMP CFennickMailStore::get_RootFolder(IFennickMailFolder** ppFolder) {
  return FolderOf(
      "IFennickMailStore::get_RootFolder", [&] { return m_context->Db()->GetFolder(m_context->RootFolderId()); },
      ppFolder);
}
STDMETHODIMP CFennickMailStore::get_InboxFolder(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore::get_InboxFolder", FolderRole::Inbox, ppFolder);
}
STDMETHODIMP CFennickMailStore::get_OutboxFolder(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore::get_OutboxFolder", FolderRole::Outbox, ppFolder);
}
STDMETHODIMP CFennickMailStore::get_SentItemsFolder(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore::get_SentItemsFolder", FolderRole::SentItems, ppFolder);
}
STDMETHODIMP CFennickMailStore::get_DeletedItemsFolder(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore::get_DeletedItemsFolder", FolderRole::DeletedItems, ppFolder);
}
STDMETHODIMP CFennickMailStore::get_DraftsFolder(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore::get_DraftsFolder", FolderRole::Drafts, ppFolder);
}
STDMETHODIMP CFennickMailStore::get_JunkEmailFolder(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore::get_JunkEmailFolder", FolderRole::JunkEmail, ppFolder);
}
STDMETHODIMP CFennickMailStore::get_CalendarFolder(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore2::get_CalendarFolder", FolderRole::Calendar, ppFolder);
}
STDMETHODIMP CFennickMailStore::get_TasksFolder(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore2::get_TasksFolder", FolderRole::Tasks, ppFolder);
}
// The two further folders that hold no mail: contacts and the journal.
STDMETHODIMP CFennickMailStore::get_SkippedFolderA(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore2::get_SkippedFolderA", FolderRole::Contacts, ppFolder);
}
STDMETHODIMP CFennickMailStore::get_SkippedFolderB(IFennickMailFolder** ppFolder) {
  return Folder("IFennickMailStore2::get_SkippedFolderB", FolderRole::Journal, ppFolder);
}

STDMETHODIMP CFennickMailStore::get_NamedProperties(IFennickNamedProperties** ppNames) {
  return Call("IFennickMailStore::get_NamedProperties", [&]() -> HRESULT {
    if (!ppNames) return E_POINTER;
    *ppNames = nullptr;
    return CFennickNamedProperties::Create(m_context, ppNames);
  });
}

// The tag is split: 0x3001001F has the id 0x3001 and the type 0x001F. Only the id selects a row
// value, so a value stored in m_row is found whatever type is asked for, and the type then tells
// PropToVariant what to produce.
STDMETHODIMP CFennickMailStore::get_Property(ULONG tag, VARIANT* pValue) {
  return Call("IFennickMailStore::get_Property", [&]() -> HRESULT {
    if (!pValue) return E_POINTER;
    auto row = m_row.find(PROP_ID(tag));
    // A row value wins over the context. Nothing refreshes m_row after Create, so it keeps the
    // value read at that time.
    qn::store::PropValue value = row != m_row.end() ? row->second : m_context->Property(tag);
    return qn::fennick::PropToVariant(value, PROP_TYPE(tag), pValue);
  });
}

// Each call makes a new CFennickMsgStore over the same context, so two calls return different COM
// objects.
STDMETHODIMP CFennickMailStore::get_MAPIObject(IUnknown** ppMapiStore) {
  return Call("IFennickMailStore::get_MAPIObject", [&]() -> HRESULT {
    if (!ppMapiStore) return E_POINTER;
    *ppMapiStore = nullptr;
    return CFennickMsgStore::Create(m_context, ppMapiStore);
  });
}

// VARIANT_TRUE is -1, so the bool is mapped explicitly; stored directly, true would become 1.
STDMETHODIMP CFennickMailStore::get_IsPublicFolderStore(VARIANT_BOOL* pIsPublic) {
  return Call("IFennickMailStore::get_IsPublicFolderStore", [&]() -> HRESULT {
    if (!pIsPublic) return E_POINTER;
    *pIsPublic = m_context->IsPublic() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  });
}

STDMETHODIMP CFennickMailStore::get_Session(IFennickMailSession** ppSession) {
  return Call("IFennickMailStore::get_Session", [&]() -> HRESULT {
    if (!ppSession) return E_POINTER;
    return m_session.CopyTo(ppSession);
  });
}

STDMETHODIMP CFennickMailStore::get_MailboxName(BSTR* pName) {
  return Call("IFennickMailStore2::get_MailboxName", [&]() -> HRESULT {
    if (!pName) return E_POINTER;
    // The CComBSTR is a temporary. CopyTo allocates a separate string, which the caller must free.
    return CComBSTR(m_context->MailboxName().c_str()).CopyTo(pName);
  });
}

STDMETHODIMP CFennickMailStore::get_ServerName(BSTR* pName) {
  return Call("IFennickMailStore2::get_ServerName", [&]() -> HRESULT {
    if (!pName) return E_POINTER;
    return CComBSTR(m_context->ServerName().c_str()).CopyTo(pName);
  });
}

// Acts on the session state reached through the shared context, not on this object alone; m_row
// keeps its values. The reset is counted first, so it counts even if the session's Reset fails by
// an exception.
STDMETHODIMP CFennickMailStore::Reset() {
  return Call("IFennickMailStore2::Reset", [&]() -> HRESULT {
    qn::store::FaultInjector::Instance().CountStoreReset();
    m_context->Session().Reset();
    return S_OK;
  });
}
