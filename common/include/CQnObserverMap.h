// The way every observable object keeps, calls and drops its sinks.
#pragma once

#include <atomic>
#include <map>
#include <utility>
#include <vector>

#include "CComGITPtr.h"
#include "CComPtr.h"
#include "CMTLock.h"
#include "CMTLockScope.h"
#include "CQnAutoPtr.h"

// Sinks registered by connection id. Each sink is held as a cookie of the
// global interface table (so any thread of the process can fetch and call it),
// owned by a CQnAutoPtr whose last release revokes the cookie.
//
// The map is guarded by the owner's observer lock, which the owner may hold
// around calls of its own (the lock is recursive). Calls into the sinks are
// the owner's business: take a Snapshot and call outside the lock.
template <class I>
class CQnObserverMap {
 public:
  using Holder = CQnAutoPtr<CComGITPtr<I>, ItemAlloc<CComGITPtr<I>>>;

  explicit CQnObserverMap(CMTLock& observerLock) : m_lock(observerLock) {}
  CQnObserverMap(const CQnObserverMap&) = delete;
  CQnObserverMap& operator=(const CQnObserverMap&) = delete;

  // Observe: the id is the next value of an interlocked counter that starts
  // at 0 (so ids start at 1); the owner chooses the counter, one per class or
  // one per object. The id is written out first and is spent even when the
  // registration fails, which answers E_UNEXPECTED and leaves nothing
  // registered. pTableResult, when given, receives what the table answered.
  HRESULT Observe(I* sink, ULONG* pId, std::atomic<ULONG>& counter, HRESULT* pTableResult = nullptr) {
    if (!pId) return E_POINTER;
    const ULONG id = ++counter;
    *pId = id;
    Holder holder;
    HRESULT hr = Register(sink, holder, pTableResult);
    if (FAILED(hr)) return hr;
    CMTLockScope scope(m_lock);
    m_sinks[id] = holder;
    return S_OK;
  }

  // Advise (the engine processors): the id is this map's own counter, taken
  // and then increased under the observer lock, so ids start at 0. The
  // registration happens under the lock too. Failures as for Observe.
  HRESULT Advise(I* sink, ULONG* pId, HRESULT* pTableResult = nullptr) {
    if (!pId) return E_POINTER;
    CMTLockScope scope(m_lock);
    const ULONG id = m_nextAdviseId++;
    *pId = id;
    Holder holder;
    HRESULT hr = Register(sink, holder, pTableResult);
    if (FAILED(hr)) return hr;
    m_sinks[id] = holder;
    return S_OK;
  }

  // Unobserve / Unadvise: E_INVALIDARG for an id that the map does not hold.
  // The cookie is revoked (releasing the sink) after the lock is left.
  HRESULT Unobserve(ULONG id) {
    Holder dropped;
    {
      CMTLockScope scope(m_lock);
      auto it = m_sinks.find(id);
      if (it == m_sinks.end()) return E_INVALIDARG;
      dropped = it->second;
      m_sinks.erase(it);
    }
    return S_OK;
  }

  // The sinks in ascending connection id, fetched from the table under the
  // observer lock; a sink that cannot be fetched leaves an empty slot (the
  // caller decides whether that is E_POINTER for that sink or a failure of
  // the whole notification).
  std::vector<CComPtr<I>> Snapshot() const {
    CMTLockScope scope(m_lock);
    std::vector<CComPtr<I>> sinks;
    sinks.reserve(m_sinks.size());
    for (const auto& [id, holder] : m_sinks) {
      CComPtr<I> sink;
      if (holder) holder->CopyTo(&sink);
      sinks.push_back(std::move(sink));
    }
    return sinks;
  }

  // The same with each sink's connection id, for a notifier that tells each
  // sink on its own.
  std::vector<std::pair<ULONG, CComPtr<I>>> SnapshotById() const {
    CMTLockScope scope(m_lock);
    std::vector<std::pair<ULONG, CComPtr<I>>> sinks;
    sinks.reserve(m_sinks.size());
    for (const auto& [id, holder] : m_sinks) {
      CComPtr<I> sink;
      if (holder) holder->CopyTo(&sink);
      sinks.emplace_back(id, std::move(sink));
    }
    return sinks;
  }

  // Drops every sink, revoking every cookie after the lock is left.
  void Clear() {
    std::map<ULONG, Holder> dropped;
    {
      CMTLockScope scope(m_lock);
      dropped.swap(m_sinks);
    }
  }

  size_t GetCount() const {
    CMTLockScope scope(m_lock);
    return m_sinks.size();
  }
  bool IsEmpty() const { return GetCount() == 0; }

 private:
  // A fresh holder (count 1) registering sink under the IID of I.
  static HRESULT Register(I* sink, Holder& holder, HRESULT* pTableResult) {
    HRESULT hr = E_OUTOFMEMORY;
    if (holder.Allocate()) hr = holder->Attach(sink);
    if (pTableResult) *pTableResult = hr;
    if (FAILED(hr)) {
      holder.Release();
      return E_UNEXPECTED;
    }
    return S_OK;
  }

  CMTLock& m_lock;
  std::map<ULONG, Holder> m_sinks QN_GUARDED_BY(m_lock);
  ULONG m_nextAdviseId QN_GUARDED_BY(m_lock) = 0;
};
