// An attachment processor for the tests that refuses to enter analysis mode,
// as a failing engine setter would, and keeps what the control gives it.
// Registered as the class object of the engine's attachment processor while
// a test runs.
#pragma once

#include <mutex>

#include "Atl.h"
#include "IDispatchImpl.h"
#include "QnTarvelLib.h"

class CRefusingAttachmentProcessor : public CComObjectRootEx<CComMultiThreadModel>,
                                     public CComCoClass<CRefusingAttachmentProcessor, &CLSID_TVAttachmentProcessor>,
                                     public IDispatchImpl<ITVAttachmentProcessor> {
 public:
  BEGIN_COM_MAP(CRefusingAttachmentProcessor)
    COM_INTERFACE_ENTRY(ITVAttachmentProcessor)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  // Registers the class for this process; answers the cookie to revoke.
  static DWORD Register();

  STDMETHODIMP get_TransactionManager(IQnTransactionManager** pVal) override;
  STDMETHODIMP put_TransactionManager(IQnTransactionManager* newVal) override;
  STDMETHODIMP get_AnalysisMode(VARIANT_BOOL* pVal) override;
  STDMETHODIMP put_AnalysisMode(VARIANT_BOOL newVal) override;
  STDMETHODIMP get_Statistics(ITVStatistics** pVal) override;
  STDMETHODIMP put_Statistics(ITVStatistics* newVal) override;
  STDMETHODIMP get_BestPractises(ITVBestPractises** pVal) override;
  STDMETHODIMP put_BestPractises(ITVBestPractises* newVal) override;

  STDMETHODIMP get_Options(ITVAttachmentProcessorOptions**) override { return E_NOTIMPL; }
  STDMETHODIMP Advise(ITVAttachmentProcessorAdvise*, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Unadvise(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP ProcessMailbox(IFennickMailSession2*) override { return E_NOTIMPL; }
  STDMETHODIMP get_EstimateZipSaving(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_EstimateZipSaving(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP ProcessPublicFolders(IFennickMailSession2*) override { return E_NOTIMPL; }

 private:
  std::mutex m_mutex;
  CComPtr<IQnTransactionManager> m_manager;
  CComPtr<ITVStatistics> m_statistics;
  CComPtr<ITVBestPractises> m_bestPractises;
  VARIANT_BOOL m_analysisMode = VARIANT_FALSE;
};
