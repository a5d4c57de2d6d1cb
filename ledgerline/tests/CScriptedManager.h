// A stand-in transaction manager for logger tests: counts Observe and
// Unobserve and answers as told, so that the logger's start and stop can be
// driven without a notifier thread.
#pragma once

#include <atomic>

#include "Atl.h"
#include "LedgerlineLib.h"
#include "LedgerlineLib_info.h"
#include "IDispatchImpl.h"

class CScriptedManager : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IQnTransactionManager2> {
 public:
  BEGIN_COM_MAP(CScriptedManager)
    COM_INTERFACE_ENTRY(IQnTransactionManager)
    COM_INTERFACE_ENTRY(IQnTransactionManager2)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()

  STDMETHOD(Observe)(IQnTransactionManagerObserver* pObserver, ULONG* ulConnectionId) override;
  STDMETHOD(Unobserve)(ULONG ulConnection) override;
  STDMETHOD(StartTransaction)(IQnTransaction** pVal) override;
  STDMETHOD(get_Transaction)(ULONG ulTransactionId, IQnTransaction** pVal) override;
  STDMETHOD(Close)() override;
  STDMETHOD(get_Transactions)(IUnknown** pVal) override;
  STDMETHOD(Clear)() override;

  std::atomic<int> m_observed{0};
  std::atomic<int> m_unobserved{0};
  std::atomic<HRESULT> m_observeAnswer{S_OK};
  std::atomic<HRESULT> m_unobserveAnswer{S_OK};
  std::atomic<ULONG> m_lastUnobservedId{0};
};
