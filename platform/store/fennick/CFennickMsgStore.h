// The MAPI message store behind a mail store (IFennickMailStore::get_MAPIObject).
// The Exchange administration interfaces of the store belong here.
#pragma once

#include <memory>

#include "FennickObjects.h"
#include "StoreContext.h"

class CFennickMsgStore : public CComObjectRootEx<CComMultiThreadModel>, public IUnknown {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickMsgStore)
  BEGIN_COM_MAP(CFennickMsgStore)
  COM_INTERFACE_ENTRY_IID(IUnknown::kIID, IUnknown)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::StoreContext> context, IUnknown** store);
  const std::shared_ptr<qn::store::StoreContext>& Context() const { return m_context; }

 private:
  std::shared_ptr<qn::store::StoreContext> m_context;
};
