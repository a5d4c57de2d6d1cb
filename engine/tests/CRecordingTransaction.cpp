/*
 * Fakes the transaction interfaces in memory so that a test can compare the exact sequence of
 * writes made to them. Each put of a text, title, status or property appends one line to m_steps.
 * Status and properties are also stored and can be read back, while text and title read as empty
 * whatever was put. The manager keeps a reference to each transaction it starts, so the steps can
 * be read after the caller has let go. The lock covers the manager's list alone, so calls on one
 * transaction must not overlap.
 */
#include "CRecordingTransaction.h"

#include "MsFormat.h"

namespace {

std::u16string Describe(const VARIANT& value) {
  // The type number goes in front because the text alone cannot tell a string from a number: the
  // string 5 gives "8:5", the 32-bit integer 5 gives "3:5". A value that has no text form gives
  // "?" without a type.
  CComVariant text;
  if (FAILED(text.ChangeType(VT_BSTR, &value))) return u"?";
  return qn::MsFormat(u"%d:%s", static_cast<int>(value.vt), text.bstrVal ? text.bstrVal : u"");
}

}  // namespace

CComPtr<CComObject<CRecordingTransaction>> CRecordingTransaction::Create() {
  CComObject<CRecordingTransaction>* raw = nullptr;
  // CreateInstance leaves the reference count at zero; the CComPtr built below takes the first
  // reference.
  if (FAILED(CComObject<CRecordingTransaction>::CreateInstance(&raw))) return {};
  return CComPtr<CComObject<CRecordingTransaction>>(raw);
}

STDMETHODIMP CRecordingTransaction::get_Id(ULONG* pVal) {
  *pVal = 1;
  return S_OK;
}
STDMETHODIMP CRecordingTransaction::get_Text(BSTR* pVal) { return CComBSTR(u"").CopyTo(pVal); }
STDMETHODIMP CRecordingTransaction::put_Text(BSTR newVal) {
  m_steps.push_back(u"Text=" + std::u16string(newVal ? newVal : u""));
  return S_OK;
}
STDMETHODIMP CRecordingTransaction::get_Status(TransactionStatus* pVal) {
  *pVal = m_status;
  return S_OK;
}
STDMETHODIMP CRecordingTransaction::put_Status(TransactionStatus newVal) {
  m_steps.push_back(qn::MsFormat(u"Status=%d", static_cast<int>(newVal)));
  m_status = newVal;
  return S_OK;
}
STDMETHODIMP CRecordingTransaction::get_Time(DATE* pVal) {
  *pVal = 0;
  return S_OK;
}
STDMETHODIMP CRecordingTransaction::Observe(IQnTransactionObserver*, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP CRecordingTransaction::Unobserve(ULONG) { return E_NOTIMPL; }
STDMETHODIMP CRecordingTransaction::get_Title(BSTR* pVal) { return CComBSTR(u"").CopyTo(pVal); }
STDMETHODIMP CRecordingTransaction::put_Title(BSTR newVal) {
  m_steps.push_back(u"Title=" + std::u16string(newVal ? newVal : u""));
  return S_OK;
}
STDMETHODIMP CRecordingTransaction::Close() { return S_OK; }
STDMETHODIMP CRecordingTransaction::get_Property(BSTR bszKey, VARIANT* pVal) {
  ::VariantInit(pVal);
  auto found = m_properties.find(bszKey ? bszKey : u"");
  if (found == m_properties.end()) return S_OK;  // a missing property reads as VT_EMPTY
  return ::VariantCopy(pVal, &found->second);
}
STDMETHODIMP CRecordingTransaction::put_Property(BSTR bszKey, VARIANT newVal) {
  const std::u16string key = bszKey ? bszKey : u"";
  m_steps.push_back(u"Property " + key + u"=" + Describe(newVal));
  m_properties[key] = newVal;
  return S_OK;
}

CComPtr<CComObject<CRecordingTransactionManager>> CRecordingTransactionManager::Create() {
  CComObject<CRecordingTransactionManager>* raw = nullptr;
  if (FAILED(CComObject<CRecordingTransactionManager>::CreateInstance(&raw))) return {};
  return CComPtr<CComObject<CRecordingTransactionManager>>(raw);
}

STDMETHODIMP CRecordingTransactionManager::Observe(IQnTransactionManagerObserver*, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP CRecordingTransactionManager::Unobserve(ULONG) { return E_NOTIMPL; }
STDMETHODIMP CRecordingTransactionManager::StartTransaction(IQnTransaction** pVal) {
  auto transaction = CRecordingTransaction::Create();
  if (!transaction) return E_OUTOFMEMORY;
  {
    // Creation above touches nothing shared, so the lock is held for the append alone. With
    // several workers, the list order is the order in which they get here.
    std::lock_guard lock(m_startLock);
    m_started.push_back(transaction);
  }
  // The caller receives a reference of its own, besides the one held in m_started.
  return transaction->QueryInterface(IID_IQnTransaction, reinterpret_cast<void**>(pVal));
}
STDMETHODIMP CRecordingTransactionManager::get_Transaction(ULONG, IQnTransaction**) { return E_NOTIMPL; }
STDMETHODIMP CRecordingTransactionManager::Close() { return S_OK; }
STDMETHODIMP CRecordingTransactionManager::get_Transactions(IUnknown**) { return E_NOTIMPL; }
