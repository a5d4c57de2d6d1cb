#include "FaultInjector.h"

namespace qn::store {

FaultInjector& FaultInjector::Instance() {
  static FaultInjector instance;  // process-wide, as the library's callers are
  return instance;
}

void FaultInjector::FailCall(std::string_view operation, unsigned nth, HRESULT hr) {
  std::lock_guard lock(mutex_);
  calls_.emplace(std::string(operation), CallFault{nth ? nth : 1, hr});
  armed_ = true;
}

void FaultInjector::FailRow(WalkKind kind, unsigned index, HRESULT hr) {
  std::lock_guard lock(mutex_);
  rows_[{kind, index}] = hr;
  armed_ = true;
}

void FaultInjector::SetStoresWithoutStore2(bool on) { withoutStore2_ = on; }

void FaultInjector::Reset() {
  std::lock_guard lock(mutex_);
  calls_.clear();
  rows_.clear();
  armed_ = false;
  withoutStore2_ = false;
  rowsFetched_ = 0;
  messagesOpened_ = 0;
  storeResets_ = 0;
}

HRESULT FaultInjector::OnCall(std::string_view operation) {
  if (!armed_.load(std::memory_order_relaxed)) return S_OK;
  std::lock_guard lock(mutex_);
  HRESULT result = S_OK;
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->first != operation && it->first != "*") {
      ++it;
      continue;
    }
    if (--it->second.remaining == 0) {
      if (result == S_OK) result = it->second.hr;
      it = calls_.erase(it);
    } else {
      ++it;
    }
  }
  return result;
}

HRESULT FaultInjector::OnRow(WalkKind kind, unsigned index) {
  if (!armed_.load(std::memory_order_relaxed)) return S_OK;
  std::lock_guard lock(mutex_);
  auto it = rows_.find({kind, index});
  return it == rows_.end() ? S_OK : it->second;
}

}  // namespace qn::store
