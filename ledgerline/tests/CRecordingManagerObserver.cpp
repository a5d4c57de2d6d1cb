#include "CRecordingManagerObserver.h"

#include <chrono>

namespace {
constexpr auto kPatience = std::chrono::seconds(20);
}

STDMETHODIMP CRecordingManagerObserver::put_ModifiedTransaction(IQnTransaction* pTransaction) {
  return Record('M', pTransaction);
}
STDMETHODIMP CRecordingManagerObserver::put_AddedTransaction(IQnTransaction* pTransaction) {
  return Record('A', pTransaction);
}
STDMETHODIMP CRecordingManagerObserver::put_RemovedTransaction(IQnTransaction* pTransaction) {
  return Record('R', pTransaction);
}

HRESULT CRecordingManagerObserver::Record(char kind, IQnTransaction* transaction) {
  ULONG id = 0;
  if (transaction) transaction->get_Id(&id);
  std::unique_lock lock(mutex_);
  if (left_) ++stray_;
  calls_.push_back(kind + std::to_string(id));
  if (holdNext_) {
    holdNext_ = false;
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
  }
  changed_.notify_all();
  return kind == 'A' ? failAdded_ : kind == 'M' ? failModified_ : failRemoved_;
}

void CRecordingManagerObserver::FailWith(char kind, HRESULT hr) {
  std::lock_guard lock(mutex_);
  (kind == 'A' ? failAdded_ : kind == 'M' ? failModified_ : failRemoved_) = hr;
}

void CRecordingManagerObserver::HoldNextCall() {
  std::lock_guard lock(mutex_);
  holdNext_ = true;
}

bool CRecordingManagerObserver::WaitUntilHeld() {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return held_; });
}

void CRecordingManagerObserver::Resume() {
  std::lock_guard lock(mutex_);
  held_ = false;
  changed_.notify_all();
}

bool CRecordingManagerObserver::WaitForCalls(size_t count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
}

std::vector<std::string> CRecordingManagerObserver::Calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

void CRecordingManagerObserver::SetLeft(bool left) {
  std::lock_guard lock(mutex_);
  left_ = left;
}

size_t CRecordingManagerObserver::StrayCalls() {
  std::lock_guard lock(mutex_);
  return stray_;
}
