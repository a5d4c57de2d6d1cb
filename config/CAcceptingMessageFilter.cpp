/*
 * Answers OLE's three message filter questions without keeping state, from the arguments and
 * constants alone.
 */
#include "CAcceptingMessageFilter.h"

namespace {
// RetryRejectedCall's answer that gives the call up.
constexpr DWORD kCancelCall = static_cast<DWORD>(-1);
}  // namespace

STDMETHODIMP_(DWORD)
CAcceptingMessageFilter::HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) { return SERVERCALL_ISHANDLED; }

STDMETHODIMP_(DWORD) CAcceptingMessageFilter::RetryRejectedCall(HTASK, DWORD dwTickCount, DWORD dwRejectType) {
  // A call rejected outright, or still refused after 120000 ms, is given up.
  if (dwRejectType == SERVERCALL_RETRYLATER && dwTickCount < kMessagePendingDelay) return kRetryAfter;
  return kCancelCall;
}

STDMETHODIMP_(DWORD) CAcceptingMessageFilter::MessagePending(HTASK, DWORD, DWORD) { return PENDINGMSG_WAITDEFPROCESS; }
