/*
 * Presents one message's attachments to COM callers as a thin layer over a shared MessageState.
 * The count, the enumeration, Add and Remove all go straight to that state, so nothing is cached
 * here. A CFennickAttachment is made around an attachment's state on request, and Remove goes the
 * other way, from such an object back to its state.
 */
#include "CFennickAttachments.h"

#include "CFennickAttachment.h"
#include "CVariantEnum.h"
#include "FennickCall.h"
#include "FennickInternal.h"

using qn::fennick::Call;

HRESULT CFennickAttachments::Create(std::shared_ptr<qn::store::MessageState> message,
                                    IFennickAttachments** attachments) {
  CComObject<CFennickAttachments>* object = nullptr;
  HRESULT hr = CComObject<CFennickAttachments>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->m_message = std::move(message);
  return qn::fennick::HandOut(object, attachments);
}

STDMETHODIMP CFennickAttachments::get_Count(LONG* pCount) {
  return Call("IFennickAttachments::get_Count", [&]() -> HRESULT {
    if (!pCount) return E_POINTER;
    *pCount = static_cast<LONG>(m_message->Attachments().size());
    return S_OK;
  });
}

STDMETHODIMP CFennickAttachments::get__NewEnum(IUnknown** ppEnum) {
  return Call("IFennickAttachments::get__NewEnum", [&]() -> HRESULT {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<CComVariant> items;
    for (const auto& state : m_message->Attachments()) {
      CComPtr<IFennickAttachment> attachment;
      HRESULT hr = CFennickAttachment::Create(state, &attachment);
      // One failed wrapper fails the whole call with *ppEnum still null, so the caller is not
      // handed a shortened list.
      if (FAILED(hr)) return hr;
      // The variant takes its own reference, as VT_DISPATCH, because the smart pointer releases
      // its one when the pass ends.
      items.emplace_back(static_cast<IDispatch*>(attachment.p));
    }
    return CVariantEnum::Create(std::move(items), qn::store::WalkKind::Attachments, ppEnum);
  });
}

STDMETHODIMP CFennickAttachments::Add(IFennickAttachment** ppAttachment) {
  return Call("IFennickAttachmentsEdit::Add", [&]() -> HRESULT {
    if (!ppAttachment) return E_POINTER;
    *ppAttachment = nullptr;
    return CFennickAttachment::Create(m_message->AddAttachment(), ppAttachment);
  });
}

STDMETHODIMP CFennickAttachments::Remove(IFennickAttachment* pAttachment) {
  return Call("IFennickAttachmentsEdit::Remove", [&]() -> HRESULT {
    // The interface query doubles as the argument check: null, or an object without
    // IFennickAttachmentState, gives an empty pointer and E_INVALIDARG.
    CComQIPtr<IFennickAttachmentState> state(pAttachment);
    if (!state) return E_INVALIDARG;
    m_message->RemoveAttachment(state->State());
    return S_OK;
  });
}
