// A transaction for tests that records, in order, what is done to it
// ("Title=...", "Property Mailbox=...", "Status=2") and keeps its properties.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Atl.h"
#include "IDispatchImpl.h"
#include "LedgerlineLib.h"
#include "LedgerlineLib_info.h"

class CRecordingTransaction : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQnTransaction2> {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CRecordingTransaction)
    COM_INTERFACE_ENTRY(IQnTransaction2)
    COM_INTERFACE_ENTRY(IQnTransaction)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static CComPtr<CComObject<CRecordingTransaction>> Create();

  STDMETHOD(get_Id)(ULONG* pVal) override;
  STDMETHOD(get_Text)(BSTR* pVal) override;
  STDMETHOD(put_Text)(BSTR newVal) override;
  STDMETHOD(get_Status)(TransactionStatus* pVal) override;
  STDMETHOD(put_Status)(TransactionStatus newVal) override;
  STDMETHOD(get_Time)(DATE* pVal) override;
  STDMETHOD(Observe)(IQnTransactionObserver* pObserver, ULONG* pulConnection) override;
  STDMETHOD(Unobserve)(ULONG ulConnection) override;
  STDMETHOD(get_Title)(BSTR* pVal) override;
  STDMETHOD(put_Title)(BSTR newVal) override;
  STDMETHOD(Close)() override;
  STDMETHOD(get_Property)(BSTR bszKey, VARIANT* pVal) override;
  STDMETHOD(put_Property)(BSTR bszKey, VARIANT newVal) override;

  std::vector<std::u16string> m_steps;
  std::map<std::u16string, CComVariant> m_properties;
  // The last status put, read back by get_Status as a real transaction does.
  TransactionStatus m_status = TSPending;
};

// Hands out recording transactions and keeps them for the test to inspect.
class CRecordingTransactionManager : public CComObjectRootEx<CComMultiThreadModel>,
                                     public IDispatchImpl<IQnTransactionManager> {
 public:
  DECLARE_NO_REGISTRY()
  BEGIN_COM_MAP(CRecordingTransactionManager)
    COM_INTERFACE_ENTRY(IQnTransactionManager)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  static CComPtr<CComObject<CRecordingTransactionManager>> Create();

  STDMETHOD(Observe)(IQnTransactionManagerObserver* pObserver, ULONG* ulConnectionId) override;
  STDMETHOD(Unobserve)(ULONG ulConnection) override;
  STDMETHOD(StartTransaction)(IQnTransaction** pVal) override;
  STDMETHOD(get_Transaction)(ULONG ulTransactionId, IQnTransaction** pVal) override;
  STDMETHOD(Close)() override;
  STDMETHOD(get_Transactions)(IUnknown** pVal) override;

  // Workers may start transactions at once; read this once they are done.
  std::vector<CComPtr<CComObject<CRecordingTransaction>>> m_started;

 private:
  std::mutex m_startLock;
};
