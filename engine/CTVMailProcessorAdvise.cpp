/*
 * Each method returns E_NOTIMPL and leaves its answer unwritten; CTVMailboxProcessor::AskSinks
 * skips a sink whose call fails, so this one counts neither as a yes nor as a no.
 */
#include "CTVMailProcessorAdvise.h"

OBJECT_ENTRY_AUTO(CLSID_TVMailProcessorAdvise, CTVMailProcessorAdvise)

STDMETHODIMP CTVMailProcessorAdvise::QueryContinue(VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CTVMailProcessorAdvise::QueryProcessMailbox(IFennickMailStore*, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CTVMailProcessorAdvise::QueryProcessFolder(IFennickMailStore*, IFennickMailFolder*, VARIANT_BOOL*) {
  return E_NOTIMPL;
}
STDMETHODIMP CTVMailProcessorAdvise::QueryProcessUser(BSTR, BSTR, VARIANT_BOOL*) { return E_NOTIMPL; }
STDMETHODIMP CTVMailProcessorAdvise::QueryProcessSubFolders(IFennickMailStore*, IFennickMailFolder*, VARIANT_BOOL*) {
  return E_NOTIMPL;
}
