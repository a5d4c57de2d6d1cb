// The attachments of a message: an enumeration over a snapshot (so removing
// one lets the walk go on), Add and Remove.
#pragma once

#include <memory>

#include "FennickObjects.h"
#include "MessageState.h"

class CFennickAttachments : public CComObjectRootEx<CComMultiThreadModel>,
                            public IDispatchImpl<IFennickAttachmentsEdit> {
 public:
  DECLARE_NO_REGISTRY()
  DECLARE_NOT_AGGREGATABLE(CFennickAttachments)
  BEGIN_COM_MAP(CFennickAttachments)
    COM_INTERFACE_ENTRY(IFennickAttachmentsEdit)
    COM_INTERFACE_ENTRY(IFennickAttachments)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static HRESULT Create(std::shared_ptr<qn::store::MessageState> message, IFennickAttachments** attachments);

  STDMETHODIMP get_Count(LONG* pCount) override;
  STDMETHODIMP get__NewEnum(IUnknown** ppEnum) override;
  STDMETHODIMP Add(IFennickAttachment** ppAttachment) override;
  STDMETHODIMP Remove(IFennickAttachment* pAttachment) override;

 private:
  std::shared_ptr<qn::store::MessageState> m_message;
};
