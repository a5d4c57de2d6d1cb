// The advise sinks of an engine processor: each registered in the global
// interface table under its connection id, so that any worker thread may
// call it, and handed out as a snapshot so that no sink is called under the
// table's lock.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "Atl.h"
#include "CMTLock.h"
#include "CMTLockScope.h"
#include "CQnAutoPtr.h"

template <class I>
class CAdviseSinkTable {
 public:
  using SinkList = std::vector<CComPtr<I>>;

  // The connection id is written, and spent, even when the registration
  // fails. A sink that cannot be registered answers E_UNEXPECTED, or the
  // registration's own error when passRegistrationError is set.
  HRESULT Advise(I* pAdvise, ULONG* pulConnection, bool passRegistrationError = false) {
    if (!pulConnection) return E_POINTER;
    CMTLockScope scope(Lock);
    const ULONG id = NextConnectionId++;
    *pulConnection = id;
    SinkHolder holder;
    if (!holder.Allocate()) return E_UNEXPECTED;
    const HRESULT hr = holder->Attach(pAdvise);
    if (FAILED(hr)) return passRegistrationError ? hr : E_UNEXPECTED;
    Sinks[id] = holder;
    return S_OK;
  }

  HRESULT Unadvise(ULONG ulConnection) {
    CMTLockScope scope(Lock);
    auto entry = Sinks.find(ulConnection);
    if (entry == Sinks.end()) return E_INVALIDARG;
    Sinks.erase(entry);  // the last share revokes the registration
    return S_OK;
  }

  // A sink that cannot be fetched from the table raises its error.
  SinkList Snapshot() {
    SinkList sinks;
    CMTLockScope scope(Lock);
    for (const auto& [id, holder] : Sinks) {
      CComPtr<I> sink;
      qn::Check(holder->CopyTo(&sink));
      sinks.push_back(std::move(sink));
    }
    return sinks;
  }

  // Revokes every remaining registration.
  void Clear() {
    CMTLockScope scope(Lock);
    Sinks.clear();
  }

 private:
  using SinkHolder = CQnAutoPtr<CComGITPtr<I>, ItemAlloc<CComGITPtr<I>>>;

  CMTLock Lock;
  ULONG NextConnectionId QN_GUARDED_BY(Lock) = 0;
  std::map<ULONG, SinkHolder> Sinks QN_GUARDED_BY(Lock);
};

// Whether every sink of a snapshot lets the work go on: ask(sink, &answer)
// puts one sink's question; the first VARIANT_FALSE stops the asking, a failed
// question raises its error, and `unanswered` is what a sink that writes no
// answer says.
template <class I, class Ask>
bool EverySinkAgrees(const std::vector<CComPtr<I>>& sinks, VARIANT_BOOL unanswered, Ask ask) {
  for (const auto& sink : sinks) {
    VARIANT_BOOL answer = unanswered;
    qn::Check(ask(sink.p, &answer));
    if (answer == VARIANT_FALSE) return false;
  }
  return true;
}
