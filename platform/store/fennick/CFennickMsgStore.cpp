#include "CFennickMsgStore.h"

#include "FennickCall.h"

HRESULT CFennickMsgStore::Create(std::shared_ptr<qn::store::StoreContext> context, IUnknown** store) {
  CComObject<CFennickMsgStore>* object = nullptr;
  HRESULT hr = CComObject<CFennickMsgStore>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_context = std::move(context);
  return qn::fennick::HandOut(object, store);
}
