#include "MessageState.h"

#include <algorithm>

#include "FaultInjector.h"
#include "MapiCode.h"
#include "MapiTags.h"
#include "StoreContext.h"
#include "StoreError.h"

namespace qn::store {
namespace {
constexpr uint16_t kEntryMessage = 2;

bool IsComputed(ULONG propId) {
  return propId == PROP_ID(PR_MESSAGE_SIZE) || propId == PROP_ID(PR_HASATTACH) || propId == PROP_ID(PR_ENTRYID);
}
}  // namespace

MessageState::MessageState(std::shared_ptr<StoreContext> store, int64_t id, int64_t folderId,
                           const std::vector<ULONG>& rowTags, const std::vector<PropValue>& row)
    : store_(std::move(store)), id_(id), folderId_(folderId) {
  for (size_t i = 0; i < rowTags.size() && i < row.size(); ++i) {
    ULONG propId = PROP_ID(rowTags[i]);
    rowKnown_.insert(propId);
    if (!row[i].IsMissing()) row_[propId] = row[i];
  }
}

void MessageState::EnsureOpened() {
  if (stored_) return;
  stored_ = store_->Db()->MessageProps(id_);
  FaultInjector::Instance().CountMessageOpened();
}

void MessageState::EnsureRecord() {
  if (record_) return;
  record_ = store_->Db()->GetMessage(id_);
  if (!record_) throw StoreError(MAPI_E_OBJECT_DELETED, u"The message was deleted.");
}

const PropValue* MessageState::Current(ULONG propId) {
  if (deleted_.count(propId)) return nullptr;
  if (auto it = set_.find(propId); it != set_.end()) return &it->second;
  if (!stored_ && rowKnown_.count(propId)) {
    auto it = row_.find(propId);
    return it == row_.end() ? nullptr : &it->second;
  }
  EnsureOpened();
  auto it = stored_->find(propId);
  return it == stored_->end() ? nullptr : &it->second;
}

PropValue MessageState::Get(ULONG tag) {
  std::lock_guard lock(mutex_);
  ULONG propId = PROP_ID(tag);
  ULONG type = PROP_TYPE(tag);
  PropValue value;
  if (propId == PROP_ID(PR_MESSAGE_SIZE)) {
    value = PropValue::Long(SavedSize());
  } else if (propId == PROP_ID(PR_HASATTACH)) {
    value = PropValue::Bool(SavedHasAttach());
  } else if (propId == PROP_ID(PR_ENTRYID)) {
    value = PropValue::Binary(OrgDatabase::MakeEntryId(store_->ProviderUid(), kEntryMessage, id_));
  } else if (const PropValue* current = Current(propId)) {
    value = *current;
  }
  return value.Through(type);
}

void MessageState::Set(ULONG tag, PropValue value) {
  std::lock_guard lock(mutex_);
  ULONG propId = PROP_ID(tag);
  if (IsComputed(propId)) throw StoreError(MAPI_E_COMPUTED, u"The store computes this property.");
  if (value.IsMissing()) throw StoreError(MAPI_E_INVALID_PARAMETER, u"No value to set.");
  deleted_.erase(propId);
  set_[propId] = std::move(value);
}

void MessageState::Delete(ULONG tag) {
  std::lock_guard lock(mutex_);
  ULONG propId = PROP_ID(tag);
  if (IsComputed(propId)) throw StoreError(MAPI_E_COMPUTED, u"The store computes this property.");
  set_.erase(propId);
  deleted_.insert(propId);
}

ULONG MessageState::PropertySize(ULONG tag) {
  std::lock_guard lock(mutex_);
  return Get(tag).Size(PROP_TYPE(tag));
}

LONG MessageState::SavedSize() {
  std::lock_guard lock(mutex_);
  if (!record_) {
    if (auto it = row_.find(PROP_ID(PR_MESSAGE_SIZE)); it != row_.end())
      return static_cast<LONG>(it->second.AsInteger());
    EnsureRecord();
  }
  return record_->size;
}

bool MessageState::SavedHasAttach() {
  std::lock_guard lock(mutex_);
  if (!record_) {
    if (auto it = row_.find(PROP_ID(PR_HASATTACH)); it != row_.end()) return it->second.AsInteger() != 0;
    EnsureRecord();
  }
  return record_->hasAttach;
}

void MessageState::EnsureAttachments() {
  if (attachments_) return;
  std::vector<std::shared_ptr<AttachmentState>> list;
  for (AttachmentRecord& record : store_->Db()->Attachments(id_))
    list.push_back(std::make_shared<AttachmentState>(store_, std::move(record)));
  attachments_ = std::move(list);
}

std::vector<std::shared_ptr<AttachmentState>> MessageState::Attachments() {
  std::lock_guard lock(mutex_);
  EnsureAttachments();
  return *attachments_;
}

std::shared_ptr<AttachmentState> MessageState::AddAttachment() {
  std::lock_guard lock(mutex_);
  EnsureAttachments();
  auto attachment = std::make_shared<AttachmentState>(store_);
  attachments_->push_back(attachment);
  return attachment;
}

void MessageState::RemoveAttachment(const std::shared_ptr<AttachmentState>& attachment) {
  std::lock_guard lock(mutex_);
  EnsureAttachments();
  auto it = std::find(attachments_->begin(), attachments_->end(), attachment);
  if (it == attachments_->end()) throw StoreError(MAPI_E_NOT_FOUND, u"The attachment is not one of this message's.");
  if (!(*it)->IsNew()) removed_.push_back(*it);
  attachments_->erase(it);
}

void MessageState::Save() {
  std::lock_guard lock(mutex_);
  MessageChanges changes;
  changes.messageId = id_;
  changes.folderId = folderId_;
  changes.set = set_;
  changes.deleted.assign(deleted_.begin(), deleted_.end());
  std::vector<std::shared_ptr<AttachmentState>> written;
  if (attachments_) {
    for (const auto& a : *attachments_)
      if (auto c = a->PendingChanges()) {
        changes.attachments.push_back(std::move(*c));
        written.push_back(a);
      }
  }
  for (const auto& a : removed_) changes.attachments.push_back(AttachmentChanges{a->Id(), true, {}, {}});

  store_->Db()->SaveMessage(changes);  // all or nothing; on failure every change stays pending

  // What was written is now the saved state.
  PropMap& saved = stored_ ? *stored_ : row_;
  for (ULONG propId : deleted_) {
    saved.erase(propId);
    if (!stored_) rowKnown_.insert(propId);
  }
  for (auto& [propId, value] : set_) {
    saved[propId] = value;
    if (!stored_) rowKnown_.insert(propId);
  }
  set_.clear();
  deleted_.clear();
  for (const auto& a : written) a->Saved();
  removed_.clear();
  attachments_.reset();  // read again, with the ids the store gave the new ones
  record_.reset();
  row_.erase(PROP_ID(PR_MESSAGE_SIZE));
  row_.erase(PROP_ID(PR_HASATTACH));
}

}  // namespace qn::store
