// The attachment processor's settings: which passes run and with which ages,
// sizes and compression level. Values only; the passes read them when they run.
#pragma once

#include "Atl.h"
#include "CMTLock.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"
#include "QnTarvelLib_info.h"

// The multithreaded ATL model makes the reference count interlocked, but it does not protect the
// fields; ObjectLock does that.
class CTVAttachmentProcessorOptions
    : public CComObjectRootEx<CComMultiThreadModel>,
      public CComCoClass<CTVAttachmentProcessorOptions, &CLSID_TVAttachmentProcessorOptions>,
      public IDispatchImpl<ITVAttachmentProcessorOptions> {
 public:
  // The "Free" threading model allows calls from several threads at once, so the accessors cannot
  // count on an apartment to serialise them.
  DECLARE_REGISTRY_CLASS(u"TVAttachmentProcessorOptions Class", u"Qn.TVAttachmentProcessorOptions.1",
                         u"Qn.TVAttachmentProcessorOptions", u"Free")

  BEGIN_COM_MAP(CTVAttachmentProcessorOptions)
    COM_INTERFACE_ENTRY(ITVAttachmentProcessorOptions)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(get_ZipAttachments)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_ZipAttachments)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_AttachmentRetention)(LONG* pVal) override;
  STDMETHOD(put_AttachmentRetention)(LONG newVal) override;
  STDMETHOD(get_CompressionLevel)(LONG* pVal) override;
  STDMETHOD(put_CompressionLevel)(LONG newVal) override;
  STDMETHOD(get_DeleteInternetHeaders)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_DeleteInternetHeaders)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_InternetHeaderRetention)(LONG* pVal) override;
  STDMETHOD(put_InternetHeaderRetention)(LONG newVal) override;
  STDMETHOD(get_DeleteHTMLFormatting)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_DeleteHTMLFormatting)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_HTMLFormattingRetention)(LONG* pVal) override;
  STDMETHOD(put_HTMLFormattingRetention)(LONG newVal) override;
  STDMETHOD(get_ZipLargeAttachments)(VARIANT_BOOL* pVal) override;
  STDMETHOD(put_ZipLargeAttachments)(VARIANT_BOOL newVal) override;
  STDMETHOD(get_LargeAttachmentThreshold)(LONG* pVal) override;
  STDMETHOD(put_LargeAttachmentThreshold)(LONG newVal) override;

 private:
  // Declared ahead of the fields it guards, so it is constructed before them and destroyed after
  // them.
  CMTLock ObjectLock;
  // A new object has only the age-based zip pass switched on; the other three switches start as
  // false.
  bool ZipAttachments QN_GUARDED_BY(ObjectLock) = true;
  bool ZipLargeAttachments QN_GUARDED_BY(ObjectLock) = false;
  // Used twice by the large pass: the whole message must reach it, and then a single attachment
  // must exceed it. With 500, a message of 512000 bytes qualifies, but an attachment needs at
  // least 512001.
  LONG LargeAttachmentThreshold QN_GUARDED_BY(ObjectLock) = 500;  // KB
  LONG AttachmentRetention QN_GUARDED_BY(ObjectLock) = 30;        // days
  // Handed unchanged to the zip component, which gives the number its meaning.
  LONG CompressionLevel QN_GUARDED_BY(ObjectLock) = 5;
  bool DeleteInternetHeaders QN_GUARDED_BY(ObjectLock) = false;
  LONG InternetHeaderRetention QN_GUARDED_BY(ObjectLock) = 60;  // days
  bool DeleteHTMLFormatting QN_GUARDED_BY(ObjectLock) = false;
  LONG HTMLFormattingRetention QN_GUARDED_BY(ObjectLock) = 60;  // days
};
