#include "ProcessorSinks.h"

#include "MapiCode.h"
#include "MapiDefs.h"

namespace qn::fennick {

HRESULT ProcessorSinks::Advise(IExchangeProcessorAdvise* sink, ULONG* cookie) {
  if (!cookie) return E_POINTER;
  *cookie = 0;
  if (!sink) return E_POINTER;
  std::lock_guard lock(lock_);
  *cookie = nextCookie_++;
  sinks_.emplace(*cookie, sink);
  return S_OK;
}

HRESULT ProcessorSinks::Unadvise(ULONG cookie) {
  CComPtr<IExchangeProcessorAdvise> gone;  // released after the lock
  std::lock_guard lock(lock_);
  auto it = sinks_.find(cookie);
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  gone = std::move(it->second);
  sinks_.erase(it);
  return S_OK;
}

HRESULT ProcessorSinks::AddColumn(ULONG tag) {
  if (PROP_ID(tag) == PROP_ID_NULL || PROP_TYPE(tag) == PT_UNSPECIFIED) return MAPI_E_INVALID_PARAMETER;
  std::lock_guard lock(lock_);
  columns_.push_back(tag);
  return S_OK;
}

std::vector<ULONG> ProcessorSinks::Columns() const {
  std::lock_guard lock(lock_);
  return columns_;
}

ProcessorSinks::Walk::Walk(const ProcessorSinks& sinks) {
  {
    std::lock_guard lock(sinks.lock_);
    for (const auto& [cookie, sink] : sinks.sinks_) sinks_.emplace_back(cookie, sink);
  }
  for (auto& [cookie, sink] : sinks_) sink->OnStart(cookie);
}

// What a sink answers is its own affair: one sink's failure neither stops
// the walk nor keeps the others from being told.
void ProcessorSinks::Walk::Item(IUnknown* item) {
  for (auto& [cookie, sink] : sinks_) sink->OnItem(cookie, item);
}

void ProcessorSinks::Walk::ItemError(HRESULT hr, const std::u16string& detail) {
  if (SUCCEEDED(firstError_)) firstError_ = hr;
  for (auto& [cookie, sink] : sinks_) sink->OnItemError(cookie, hr, detail.c_str());
}

void ProcessorSinks::Walk::Error(HRESULT hr, const std::u16string& detail) {
  if (SUCCEEDED(firstError_)) firstError_ = hr;
  for (auto& [cookie, sink] : sinks_) sink->OnError(cookie, hr, detail.c_str());
}

HRESULT ProcessorSinks::Walk::Finish() {
  for (auto& [cookie, sink] : sinks_) sink->OnFinish(cookie);
  if (SUCCEEDED(firstError_)) return S_OK;
  return sinks_.empty() ? firstError_ : S_FALSE;
}

}  // namespace qn::fennick
