// Keeps the messages of a folder that have attachments, were submitted no
// later than Date (or, with ZipLargeAttachments, are within the size clause)
// and are unprocessed (or, with AlreadyProcessed, processed). Registered for
// the type library; the zip passes order their lists with sorters instead.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "DateTimeValue.h"
#include "Fennick.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

class CTVAttachmentProcessorRestrictor
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CTVAttachmentProcessorRestrictor, &CLSID_TVAttachmentProcessorRestrictor>,
      public IDispatchImpl<ITVAttachmentProcessorRestrictor>,
      public IMessageListRestrictor {
 public:
  DECLARE_REGISTRY_CLASS(u"TVAttachmentProcessorRestrictor Class", u"Qn.TVAttachmentProcessorRestrictor.1",
                         u"Qn.TVAttachmentProcessorRestrictor", u"Free")

  BEGIN_COM_MAP(CTVAttachmentProcessorRestrictor)
    COM_INTERFACE_ENTRY(ITVAttachmentProcessorRestrictor)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IMessageListRestrictor)
  END_COM_MAP()

  CTVAttachmentProcessorRestrictor();

  STDMETHOD(get_Date)(DATE* pVal) override;
  STDMETHOD(put_Date)(DATE newVal) override;
  STDMETHOD(get_AlreadyProcessed)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_AlreadyProcessed)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_MailStore)(IFennickMailStore** pVal) override;
  STDMETHOD(put_MailStore)(IFennickMailStore* newVal) override;
  STDMETHOD(get_ZipLargeAttachments)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_ZipLargeAttachments)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_LargeAttachmentThreshold)(ULONG* pVal) override;
  STDMETHOD(put_LargeAttachmentThreshold)(ULONG newVal) override;

  STDMETHOD(Restrict)(IUnknown* table) override;

 private:
  DateTimeValue Date QN_GUARDED_BY(ObjectLock);  // UTC; the current time less 30 days at construction
  bool AlreadyProcessed QN_GUARDED_BY(ObjectLock) = false;
  CMTLock ObjectLock;
  CComPtr<IFennickMailStore> MailStore QN_GUARDED_BY(ObjectLock);
  bool ZipLargeAttachments QN_GUARDED_BY(ObjectLock) = false;
  ULONG LargeAttachmentThreshold QN_GUARDED_BY(ObjectLock) = 500;  // KB, as the attachment options count it
};
