// What the three processors share: their advised sinks (each told with its
// cookie as context), the added columns, and the telling itself. Sinks are
// called without any lock held, so a sink may call back into its processor.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "FaultInjector.h"
#include "FennickObjects.h"
#include "StoreError.h"
#include "QnMutex.h"

namespace qn::fennick {

class ProcessorSinks {
 public:
  HRESULT Advise(IExchangeProcessorAdvise* sink, ULONG* cookie);
  HRESULT Unadvise(ULONG cookie);
  HRESULT AddColumn(ULONG tag);
  std::vector<ULONG> Columns() const;

  // One walk: a snapshot of the sinks, told of its start at once.
  class Walk {
   public:
    explicit Walk(const ProcessorSinks& sinks);
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

    void Item(IUnknown* item);
    // One row of the walk: the fault injector's word on it first, then
    // make(&item), which may raise a StoreError. A row whose item cannot be
    // had is told as an item error with detail.
    template <class I, class Make>
    void Row(qn::store::WalkKind kind, unsigned index, const std::u16string& detail, Make&& make) {
      HRESULT hr = qn::store::FaultInjector::Instance().OnRow(kind, index);
      CComPtr<I> item;
      try {
        if (SUCCEEDED(hr)) hr = make(&item);
      } catch (const qn::store::StoreError& e) {
        hr = e.Result();
      }
      if (FAILED(hr)) {
        ItemError(hr, detail);
        return;
      }
      Item(item);
    }
    // One item could not be delivered; the walk goes on.
    void ItemError(HRESULT hr, const std::u16string& detail);
    // The walk cannot go on.
    void Error(HRESULT hr, const std::u16string& detail);
    // Tells the sinks that the walk is over and answers Process's result:
    // S_OK, S_FALSE when errors were told, or the first error itself when no
    // sink was there to hear of it.
    HRESULT Finish();

   private:
    std::vector<std::pair<ULONG, CComPtr<IExchangeProcessorAdvise>>> m_sinks;
    HRESULT m_firstError = S_OK;
  };

 private:
  mutable qn::Mutex m_lock;
  std::map<ULONG, CComPtr<IExchangeProcessorAdvise>> m_sinks QN_GUARDED_BY(m_lock);
  ULONG m_nextCookie QN_GUARDED_BY(m_lock) = 1;
  std::vector<ULONG> m_columns QN_GUARDED_BY(m_lock);
};

}  // namespace qn::fennick
