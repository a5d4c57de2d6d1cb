/*
 * Turns each event call into a queued call of the bound handler, so the caller has its S_OK before
 * the handler runs. Until Bind has given it a page and a handler, Invoke drops events. The type
 * information methods offer nothing, so callers must know the dispatch ids beforehand.
 */
#include "CAccountEventSink.h"

#include <QMetaObject>

#include "CWizardPage.h"
#include "OleAuto.h"

void CAccountEventSink::Bind(CWizardPage* page, Handler handler) {
  m_page = page;
  m_handler = std::move(handler);
}

STDMETHODIMP CAccountEventSink::GetTypeInfoCount(UINT* pctinfo) {
  if (pctinfo == nullptr) return E_POINTER;
  *pctinfo = 0;
  return S_OK;
}

STDMETHODIMP CAccountEventSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
  if (ppTInfo != nullptr) *ppTInfo = nullptr;
  return E_NOTIMPL;
}

STDMETHODIMP CAccountEventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

STDMETHODIMP CAccountEventSink::Invoke(DISPID dispIdMember, REFIID, LCID, WORD, DISPPARAMS* pDispParams, VARIANT*,
                                       EXCEPINFO*, UINT*) {
  if (m_page.isNull() || !m_handler) return S_OK;
  // Read now, because the page may finish initialising before the queued call runs.
  const bool initialised = m_page->Initialised;
  std::u16string name;
  // The name is copied because the caller may free its BSTR after this call.
  if (dispIdMember == 1 && pDispParams != nullptr && pDispParams->cArgs == 1 && pDispParams->rgvarg[0].vt == VT_BSTR &&
      pDispParams->rgvarg[0].bstrVal != nullptr)
    name.assign(pDispParams->rgvarg[0].bstrVal, SysStringLen(pDispParams->rgvarg[0].bstrVal));
  // The context object drops the call when the page is gone before it runs.
  QMetaObject::invokeMethod(
      m_page.data(),
      [handler = m_handler, dispIdMember, name, initialised] { handler(dispIdMember, name, initialised); },
      Qt::QueuedConnection);
  return S_OK;
}
