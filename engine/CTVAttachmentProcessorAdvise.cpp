/*
 * Every question gets E_NOTIMPL and its out-flag is never written, so a caller has to test the
 * HRESULT before it reads the flag.
 */
#include "CTVAttachmentProcessorAdvise.h"

// Puts the class in ATL's object map, which lets the module's class factory create it by CLSID.
OBJECT_ENTRY_AUTO(CLSID_TVAttachmentProcessorAdvise, CTVAttachmentProcessorAdvise)

STDMETHODIMP CTVAttachmentProcessorAdvise::QueryAttachmentProcessorContinue(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CTVAttachmentProcessorAdvise::QueryAttachmentProcessorProcessMailbox(IFennickMailStore*, VARIANT_BOOL*) {
  return E_NOTIMPL;
}
STDMETHODIMP CTVAttachmentProcessorAdvise::QueryAttachmentProcessorProcessFolder(IFennickMailStore*,
                                                                                 IFennickMailFolder*, VARIANT_BOOL*) {
  return E_NOTIMPL;
}
STDMETHODIMP CTVAttachmentProcessorAdvise::QueryAttachmentProcessorProcessSubFolders(IFennickMailStore*,
                                                                                     IFennickMailFolder*,
                                                                                     VARIANT_BOOL*) {
  return E_NOTIMPL;
}
