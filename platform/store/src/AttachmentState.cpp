#include "AttachmentState.h"

#include "MapiTags.h"
#include "StoreContext.h"

namespace qn::store {
namespace {
constexpr ULONG kDataId = PROP_ID(PR_ATTACH_DATA_BIN);
}

AttachmentState::AttachmentState(std::shared_ptr<StoreContext> store, AttachmentRecord record)
    : store_(std::move(store)),
      id_(record.id),
      num_(record.num),
      stored_(std::move(record.props)),
      storedDataSize_(record.dataSize) {}

AttachmentState::AttachmentState(std::shared_ptr<StoreContext> store) : store_(std::move(store)) {}

const PropValue* AttachmentState::Current(ULONG propId) {
  if (deleted_.count(propId)) return nullptr;
  if (auto it = set_.find(propId); it != set_.end()) return &it->second;
  if (propId == kDataId) {
    if (!id_) return nullptr;
    if (!storedData_) storedData_ = store_->Db()->AttachmentProp(id_, kDataId);
    return storedData_->IsMissing() ? nullptr : &*storedData_;
  }
  if (auto it = stored_.find(propId); it != stored_.end()) return &it->second;
  return nullptr;
}

PropValue AttachmentState::Get(ULONG tag) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ULONG propId = PROP_ID(tag);
  if (propId == PROP_ID(PR_ATTACH_NUM)) return PropValue::Long(num_).Through(PROP_TYPE(tag));
  if (propId == PROP_ID(PR_ATTACH_SIZE)) return PropValue::Long(Size()).Through(PROP_TYPE(tag));
  const PropValue* value = Current(propId);
  if (!value) return PropValue();
  return value->Through(PROP_TYPE(tag));
}

void AttachmentState::Set(ULONG tag, PropValue value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ULONG propId = PROP_ID(tag);
  if (propId == PROP_ID(PR_ATTACH_NUM) || propId == PROP_ID(PR_ATTACH_SIZE)) return;  // computed
  deleted_.erase(propId);
  set_[propId] = std::move(value);
  storedChanges_ = false;
}

void AttachmentState::Delete(ULONG tag) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ULONG propId = PROP_ID(tag);
  set_.erase(propId);
  deleted_.insert(propId);
  storedChanges_ = false;
}

std::vector<uint8_t> AttachmentState::Data() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const PropValue* value = Current(kDataId);
  return value ? value->Through(PT_BINARY).AsBinary() : std::vector<uint8_t>();
}

void AttachmentState::ReadData(const std::function<void(std::span<const uint8_t>)>& piece) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const bool unchanged = !deleted_.count(kDataId) && !set_.count(kDataId) && !storedData_;
  if (unchanged && id_ && store_->Db()->ReadAttachmentData(id_, piece)) return;
  const PropValue* value = Current(kDataId);
  if (!value) return;
  const std::vector<uint8_t> bytes = value->Through(PT_BINARY).AsBinary();
  piece(bytes);
}

void AttachmentState::SetData(std::vector<uint8_t> bytes) {
  Set(PR_ATTACH_DATA_BIN, PropValue::Binary(std::move(bytes)));
}

ULONG AttachmentState::DataSize() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (deleted_.count(kDataId)) return 0;
  if (auto it = set_.find(kDataId); it != set_.end()) return it->second.Size(PT_BINARY);
  return id_ ? storedDataSize_ : 0;
}

LONG AttachmentState::Size() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ULONG data = DataSize();
  uint64_t total = data;
  std::set<ULONG> seen;
  for (const auto& [id, value] : set_) {
    if (id == kDataId) continue;
    total += value.Size(PT_UNSPECIFIED);
    seen.insert(id);
  }
  for (const auto& [id, value] : stored_)
    if (!seen.count(id) && !deleted_.count(id)) total += value.Size(PT_UNSPECIFIED);
  return static_cast<LONG>(std::min<uint64_t>(total, 0x7FFFFFFF));
}

void AttachmentState::Store() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  storedChanges_ = true;
}

bool AttachmentState::IsNew() const { return id_ == 0; }

std::optional<AttachmentChanges> AttachmentState::PendingChanges() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!storedChanges_ || detached_) return std::nullopt;
  if (id_ && set_.empty() && deleted_.empty()) return std::nullopt;
  AttachmentChanges changes;
  changes.id = id_;
  changes.set = set_;
  changes.deleted.assign(deleted_.begin(), deleted_.end());
  return changes;
}

void AttachmentState::Saved() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!storedChanges_) return;
  for (ULONG id : deleted_) stored_.erase(id);
  // Moved, not copied: set_ is cleared below, and the data may be large.
  for (auto& [id, value] : set_) {
    if (id == kDataId) {
      storedDataSize_ = value.Size(PT_BINARY);
      storedData_ = std::move(value);
    } else {
      stored_[id] = std::move(value);
    }
  }
  set_.clear();
  deleted_.clear();
  storedChanges_ = false;
  if (!id_) detached_ = true;
}

}  // namespace qn::store
