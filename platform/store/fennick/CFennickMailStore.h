// A mailbox store or the public-folder store of a session: its folders, its
// named properties and its recovery (Reset).
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "FennickObjects.h"
#include "StoreContext.h"

class CFennickMailStore : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IFennickMailStore2> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickMailStore)
  BEGIN_COM_MAP(CFennickMailStore)
    COM_INTERFACE_ENTRY(IFennickMailStore)
    // A test may ask for stores that lack the second interface.
    {&IFennickMailStore2::kIID, nullptr,
     [](void* p, REFIID, void** ppv) -> HRESULT {
       auto* self = static_cast<CFennickMailStore*>(p);
       if (self->m_withoutStore2) return E_NOINTERFACE;
       auto* store2 = static_cast<IFennickMailStore2*>(self);
       store2->AddRef();
       *ppv = store2;
       return S_OK;
     }},
        COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // `row` holds values a processor read for its added columns.
  static HRESULT Create(std::shared_ptr<qn::store::StoreContext> context, IFennickMailSession* session,
                        IFennickMailStore** store, qn::store::PropMap row = {});
  const std::shared_ptr<qn::store::StoreContext>& Context() const { return m_context; }

  // IFennickMailStore
  STDMETHODIMP get_RootFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_InboxFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_OutboxFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_SentItemsFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_DeletedItemsFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_DraftsFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_JunkEmailFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_NamedProperties(IFennickNamedProperties** ppNames) override;
  STDMETHODIMP get_Property(ULONG tag, VARIANT* pValue) override;
  STDMETHODIMP get_MAPIObject(IUnknown** ppMapiStore) override;
  STDMETHODIMP get_IsPublicFolderStore(VARIANT_BOOL* pIsPublic) override;
  STDMETHODIMP get_Session(IFennickMailSession** ppSession) override;
  // IFennickMailStore2
  STDMETHODIMP get_MailboxName(BSTR* pName) override;
  STDMETHODIMP get_ServerName(BSTR* pName) override;
  STDMETHODIMP get_CalendarFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_TasksFolder(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_SkippedFolderA(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP get_SkippedFolderB(IFennickMailFolder** ppFolder) override;
  STDMETHODIMP Reset() override;

 private:
  HRESULT Folder(const char* operation, qn::store::FolderRole role, IFennickMailFolder** ppFolder);
  // The folder find() looks up: none when the store has no such folder, which
  // is no failure.
  HRESULT FolderOf(const char* operation, const std::function<std::optional<qn::store::FolderRecord>()>& find,
                   IFennickMailFolder** ppFolder);

  std::shared_ptr<qn::store::StoreContext> m_context;
  CComPtr<IFennickMailSession> m_session;
  qn::store::PropMap m_row;
  bool m_withoutStore2 = false;
};
