// The mailbox processor's part in the attachment processor tests: relays the
// attachment processor's questions to the host fixture.
#pragma once

#include "Atl.h"
#include "QnTarvelLib.h"

// Holds no answers of its own. Each of its four questions goes to the matching method of m_host
// with the same arguments, and the host's result code is returned unchanged, so a failure set up
// in the host reaches the asking processor as it is.
class CAttachmentRelaySink : public CComObjectRootEx<CComMultiThreadModel>, public ITVAttachmentProcessorAdvise {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CAttachmentRelaySink)
    COM_INTERFACE_ENTRY(ITVAttachmentProcessorAdvise)
  END_COM_MAP()

  static CComPtr<CComObject<CAttachmentRelaySink>> Create(ITVMailboxProcessorAdvise* host) {
    // The new object has a reference count of zero until the CComPtr on return takes the first
    // reference.
    CComObject<CAttachmentRelaySink>* object = nullptr;
    CComObject<CAttachmentRelaySink>::CreateInstance(&object);
    object->m_host = host;
    return CComPtr<CComObject<CAttachmentRelaySink>>(object);
  }

  STDMETHODIMP QueryAttachmentProcessorContinue(VARIANT_BOOL* pfContinue) override {
    return m_host->QueryContinue(pfContinue);
  }
  STDMETHODIMP QueryAttachmentProcessorProcessMailbox(IFennickMailStore* pStore, VARIANT_BOOL* pfProcess) override {
    return m_host->QueryProcessMailbox(pStore, pfProcess);
  }
  STDMETHODIMP QueryAttachmentProcessorProcessFolder(IFennickMailStore* pStore, IFennickMailFolder* pFolder,
                                                     VARIANT_BOOL* pfProcess) override {
    return m_host->QueryProcessFolder(pStore, pFolder, pfProcess);
  }
  STDMETHODIMP QueryAttachmentProcessorProcessSubFolders(IFennickMailStore* pStore, IFennickMailFolder* pFolder,
                                                         VARIANT_BOOL* pfProcess) override {
    return m_host->QueryProcessSubFolders(pStore, pFolder, pfProcess);
  }

 private:
  // Keeps the host alive as long as the sink. The questions call through it unchecked, so Create
  // needs a real host.
  CComPtr<ITVMailboxProcessorAdvise> m_host;
};
