// The GUI thread's OLE message filter: it takes every incoming call and shows
// no busy or not-responding box, so that the service's callbacks arrive while
// the thread waits in a call, and a long call never brings up a dialog.
#pragma once

#include "Atl.h"
#include "ObjIdl.h"

class CAcceptingMessageFilter : public CComObjectRootEx<CComMultiThreadModel>, public IMessageFilter {
 public:
  // A call the service asks to retry later is retried every kRetryAfter ms
  // until kMessagePendingDelay ms have passed since it was first made.
  static constexpr DWORD kMessagePendingDelay = 120000;
  static constexpr DWORD kRetryAfter = 10;

  BEGIN_COM_MAP(CAcceptingMessageFilter)
    COM_INTERFACE_ENTRY(IMessageFilter)
  END_COM_MAP()

  STDMETHODIMP_(DWORD)
  HandleInComingCall(DWORD dwCallType, HTASK htaskCaller, DWORD dwTickCount, LPINTERFACEINFO lpInterfaceInfo) override;
  STDMETHODIMP_(DWORD) RetryRejectedCall(HTASK htaskCallee, DWORD dwTickCount, DWORD dwRejectType) override;
  STDMETHODIMP_(DWORD) MessagePending(HTASK htaskCallee, DWORD dwTickCount, DWORD dwPendingType) override;
};
