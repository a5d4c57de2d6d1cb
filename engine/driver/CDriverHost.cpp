#include "CDriverHost.h"

CComPtr<CComObject<CDriverHost>> CDriverHost::Create() {
  CComObject<CDriverHost>* raw = nullptr;
  if (FAILED(CComObject<CDriverHost>::CreateInstance(&raw))) return {};
  return CComPtr<CComObject<CDriverHost>>(raw);
}

HRESULT CDriverHost::Answer(VARIANT_BOOL* answer, bool yes) {
  if (!answer) return E_POINTER;
  *answer = yes ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

STDMETHODIMP CDriverHost::QueryContinue(VARIANT_BOOL* pfContinue) { return Answer(pfContinue, true); }

// The job selects the whole organisation: each mailbox and each folder of the
// work list is processed, none is excluded.
STDMETHODIMP CDriverHost::QueryProcessMailbox(IFennickMailStore*, VARIANT_BOOL* pfProcess) {
  return Answer(pfProcess, true);
}

STDMETHODIMP CDriverHost::QueryProcessFolder(IFennickMailStore*, IFennickMailFolder*, VARIANT_BOOL* pfProcess) {
  ++m_folders;
  return Answer(pfProcess, true);
}

STDMETHODIMP CDriverHost::QueryProcessUser(BSTR, BSTR, VARIANT_BOOL* pfProcess) { return Answer(pfProcess, true); }

STDMETHODIMP CDriverHost::QueryProcessSubFolders(IFennickMailStore*, IFennickMailFolder*, VARIANT_BOOL* pfProcess) {
  return Answer(pfProcess, true);
}
