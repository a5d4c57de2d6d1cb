// A folder of a store: its identity, names and properties, its sub-folders,
// its contents lists and the batch deletion of its items.
#pragma once

#include <memory>

#include "FennickObjects.h"
#include "StoreContext.h"

class CFennickMailFolder : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IFennickMailFolder2> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickMailFolder)
  BEGIN_COM_MAP(CFennickMailFolder)
    COM_INTERFACE_ENTRY(IFennickMailFolder2)
    COM_INTERFACE_ENTRY(IFennickMailFolder)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // `row` holds values a folder list read for its columns.
  static HRESULT Create(std::shared_ptr<qn::store::StoreContext> context, IFennickMailStore* store,
                        qn::store::FolderRecord record, qn::store::PropMap row, IFennickMailFolder** folder);
  // A folder of the store by its id.
  static HRESULT CreateById(std::shared_ptr<qn::store::StoreContext> context, IFennickMailStore* store,
                            int64_t folderId, IFennickMailFolder** folder);

  // IFennickMailFolder
  STDMETHODIMP get_EntryID(BSTR* pEntryId) override;
  STDMETHODIMP get_DisplayName(BSTR* pName) override;
  STDMETHODIMP get_ContainerClass(BSTR* pClass) override;
  STDMETHODIMP get_Property(ULONG tag, VARIANT* pValue) override;
  STDMETHODIMP get_MailStore(IFennickMailStore** ppStore) override;
  STDMETHODIMP get_Session(IFennickMailSession** ppSession) override;
  STDMETHODIMP get_SubFolders(IFennickFolderList** ppList) override;
  STDMETHODIMP get_Messages(IFennickMessageList** ppList) override;
  // IFennickMailFolder2
  STDMETHODIMP DeleteItems(IEnumVARIANT* pItems, IMailProcessingProgress* pProgress) override;

  // A property of a folder record, computed or stored.
  static qn::store::PropValue FolderProperty(qn::store::StoreContext& context, const qn::store::FolderRecord& record,
                                             ULONG tag);

 private:
  std::shared_ptr<qn::store::StoreContext> m_context;
  CComPtr<IFennickMailStore> m_store;
  qn::store::FolderRecord m_record;
  qn::store::PropMap m_row;
};
