/*
 * Gives out the property tags that one store uses for the library's markers. Each getter names its
 * marker and leaves the pointer check and the lookup in the context to Tag.
 */
#include "CFennickNamedProperties.h"

#include "FennickCall.h"

using qn::store::NamedMarker;

HRESULT CFennickNamedProperties::Create(std::shared_ptr<qn::store::StoreContext> context,
                                        IFennickNamedProperties** names) {
  CComObject<CFennickNamedProperties>* object = nullptr;
  HRESULT hr = CComObject<CFennickNamedProperties>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_context = std::move(context);
  return qn::fennick::HandOut(object, names);
}

// MAPI assigns the ids of named properties per store, so the tag is asked of this store's context
// each time. A tag obtained here must not be used on objects of another store.
HRESULT CFennickNamedProperties::Tag(const char* operation, NamedMarker marker, ULONG* pTag) {
  return qn::fennick::Call(operation, [&]() -> HRESULT {
    if (!pTag) return E_POINTER;
    *pTag = m_context->MarkerTag(marker);
    return S_OK;
  });
}

STDMETHODIMP CFennickNamedProperties::get_ProcessedMarkerTag(ULONG* p) {
  return Tag("IFennickNamedProperties::get_ProcessedMarkerTag", NamedMarker::AttachmentsProcessed, p);
}
// The operation string names the public getter, since Tag is shared by all four.
STDMETHODIMP CFennickNamedProperties::get_HTMLRemovedMarkerTag(ULONG* p) {
  return Tag("IFennickNamedProperties::get_HTMLRemovedMarkerTag", NamedMarker::HtmlRemoved, p);
}
STDMETHODIMP CFennickNamedProperties::get_RecurringTag(ULONG* p) {
  return Tag("IFennickNamedProperties::get_RecurringTag", NamedMarker::Recurring, p);
}
STDMETHODIMP CFennickNamedProperties::get_TaskCompleteTag(ULONG* p) {
  return Tag("IFennickNamedProperties::get_TaskCompleteTag", NamedMarker::TaskComplete, p);
}
