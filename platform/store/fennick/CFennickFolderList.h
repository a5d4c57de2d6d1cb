// The direct sub-folders of a folder, with the columns asked for read into
// each folder object when the enumeration starts.
#pragma once

#include <memory>
#include <vector>

#include "FennickObjects.h"
#include "StoreContext.h"
#include "QnMutex.h"

class CFennickFolderList : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IFennickFolderList> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickFolderList)
  BEGIN_COM_MAP(CFennickFolderList)
    COM_INTERFACE_ENTRY(IFennickFolderList)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::StoreContext> context, IFennickMailStore* store, int64_t parentId,
                        IFennickFolderList** list);

  STDMETHODIMP AddColumn(ULONG tag) override;
  STDMETHODIMP get_Count(LONG* pCount) override;
  STDMETHODIMP get__NewEnum(IUnknown** ppEnum) override;

 private:
  std::shared_ptr<qn::store::StoreContext> m_context;
  CComPtr<IFennickMailStore> m_store;
  int64_t m_parentId = 0;
  qn::Mutex m_lock;
  std::vector<ULONG> m_columns QN_GUARDED_BY(m_lock);
};
