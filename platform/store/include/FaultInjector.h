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
  bool StoresWithoutStore2() const { return withoutStore2_.load(); }

  void CountRowFetched() { rowsFetched_.fetch_add(1); }
  void CountMessageOpened() { messagesOpened_.fetch_add(1); }
  void CountStoreReset() { storeResets_.fetch_add(1); }
  uint64_t RowsFetched() const { return rowsFetched_.load(); }
  uint64_t MessagesOpened() const { return messagesOpened_.load(); }
  uint64_t StoreResets() const { return storeResets_.load(); }

 private:
  struct CallFault {
    unsigned remaining;  // calls until the failing one
    HRESULT hr;
  };

  std::mutex mutex_;
  std::atomic<bool> armed_{false};
  std::multimap<std::string, CallFault, std::less<>> calls_;
  std::map<std::pair<WalkKind, unsigned>, HRESULT> rows_;
  std::atomic<bool> withoutStore2_{false};
  std::atomic<uint64_t> rowsFetched_{0};
  std::atomic<uint64_t> messagesOpened_{0};
  std::atomic<uint64_t> storeResets_{0};
};

}  // namespace qn::store
