/*
 * Stands in for the engine's attachment processor: once Register has run, creating that class in
 * this process can yield this object, whose properties are plain storage behind one mutex, apart
 * from the refused mode.
 */
#include "CRefusingAttachmentProcessor.h"

DWORD CRefusingAttachmentProcessor::Register() {
  CComPtr<IUnknown> factory;
  // CreateInstance on the creator class builds the class factory, not a processor; COM then asks
  // the factory for processors. The registration keeps its own reference to the factory until the
  // cookie is revoked.
  if (FAILED(_ClassFactoryCreatorClass::CreateInstance(&_CreatorClass::CreateInstance, IID_IUnknown,
                                                       reinterpret_cast<void**>(&factory))))
    return 0;
  DWORD cookie = 0;
  CoRegisterClassObject(CLSID_TVAttachmentProcessor, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  return cookie;
}

STDMETHODIMP CRefusingAttachmentProcessor::get_TransactionManager(IQnTransactionManager** pVal) {
  std::lock_guard lock(m_mutex);
  // Copying under the lock keeps a concurrent setter from releasing the object before the caller's
  // reference is added.
  return m_manager.CopyTo(pVal);
}
STDMETHODIMP CRefusingAttachmentProcessor::put_TransactionManager(IQnTransactionManager* newVal) {
  std::lock_guard lock(m_mutex);
  m_manager = newVal;
  return S_OK;
}
STDMETHODIMP CRefusingAttachmentProcessor::get_AnalysisMode(VARIANT_BOOL* pVal) {
  std::lock_guard lock(m_mutex);
  *pVal = m_analysisMode;
  return S_OK;
}
STDMETHODIMP CRefusingAttachmentProcessor::put_AnalysisMode(VARIANT_BOOL newVal) {
  // Refused before anything is stored, so the mode reads as before; VARIANT_FALSE is accepted.
  if (newVal == VARIANT_TRUE) return E_ACCESSDENIED;
  std::lock_guard lock(m_mutex);
  m_analysisMode = newVal;
  return S_OK;
}
STDMETHODIMP CRefusingAttachmentProcessor::get_Statistics(ITVStatistics** pVal) {
  std::lock_guard lock(m_mutex);
  return m_statistics.CopyTo(pVal);
}
STDMETHODIMP CRefusingAttachmentProcessor::put_Statistics(ITVStatistics* newVal) {
  std::lock_guard lock(m_mutex);
  m_statistics = newVal;
  return S_OK;
}
STDMETHODIMP CRefusingAttachmentProcessor::get_BestPractises(ITVBestPractises** pVal) {
  std::lock_guard lock(m_mutex);
  return m_bestPractises.CopyTo(pVal);
}
STDMETHODIMP CRefusingAttachmentProcessor::put_BestPractises(ITVBestPractises* newVal) {
  std::lock_guard lock(m_mutex);
  m_bestPractises = newVal;
  return S_OK;
}
