// Test hooks of the mail-object library, one per process: make a call fail
// with a chosen HRESULT at its Nth occurrence, make the fetch of a chosen row
// of a walk fail, hand out stores without their second interface, and count
// the rows fetched, the messages opened and the store resets.
//
// Operation names are "Interface::Method" as in the interface headers, for
// example "IFennickMailMessage::Save"; "*" counts every call of the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "Win32Types.h"
#include "QnMutex.h"

namespace qn::store {

// Groups, Servers: the organisation's lists; Mailboxes: a server processor's walk.
enum class WalkKind { Messages, Folders, Attachments, Groups, Servers, Mailboxes };

class FaultInjector {
 public:
  static FaultInjector& Instance();

  // The `nth` call (1 = the next one) of `operation` from now fails with `hr`.
  void FailCall(std::string_view operation, unsigned nth, HRESULT hr);
  // In every walk of `kind` from now, fetching the row at `index` (0-based)
  // fails with `hr`; the walk then moves past that row.
  void FailRow(WalkKind kind, unsigned index, HRESULT hr);
  void SetStoresWithoutStore2(bool on);
  // Clears every fault and every counter.
  void Reset();

  // Called by the library: the result to fail the call with, or S_OK.
  HRESULT OnCall(std::string_view operation);
  HRESULT OnRow(WalkKind kind, unsigned index);
  bool StoresWithoutStore2() const { return m_withoutStore2.load(); }

  void CountRowFetched() { m_rowsFetched.fetch_add(1); }
  void CountMessageOpened() { m_messagesOpened.fetch_add(1); }
  void CountStoreReset() { m_storeResets.fetch_add(1); }
  uint64_t RowsFetched() const { return m_rowsFetched.load(); }
  uint64_t MessagesOpened() const { return m_messagesOpened.load(); }
  uint64_t StoreResets() const { return m_storeResets.load(); }

 private:
  struct CallFault {
    unsigned remaining;  // calls until the failing one
    HRESULT hr;
  };

  qn::Mutex m_mutex;
  std::atomic<bool> m_armed{false};
  std::multimap<std::string, CallFault, std::less<>> m_calls QN_GUARDED_BY(m_mutex);
  std::map<std::pair<WalkKind, unsigned>, HRESULT> m_rows QN_GUARDED_BY(m_mutex);
  std::atomic<bool> m_withoutStore2{false};
  std::atomic<uint64_t> m_rowsFetched{0};
  std::atomic<uint64_t> m_messagesOpened{0};
  std::atomic<uint64_t> m_storeResets{0};
};

}  // namespace qn::store
