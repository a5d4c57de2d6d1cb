/*
 * Presents one message as layers: pending sets and deletes on top, below them the stored
 * properties, or the table row it came from until those are loaded. Reads take the topmost answer,
 * so unsaved changes show at once, and the database is asked only when the row cannot answer. Save
 * writes the pending changes in one call and folds them into the layer below. The public methods
 * lock a recursive mutex because they call one another; the Ensure helpers and Current rely on the
 * caller's lock.
 */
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
    : m_store(std::move(store)), m_id(id), m_folderId(folderId) {
  for (size_t i = 0; i < rowTags.size() && i < row.size(); ++i) {
    ULONG propId = PROP_ID(rowTags[i]);
    // Marked even when the value is missing, so that Current can answer "no such property" without
    // opening the message.
    m_rowKnown.insert(propId);
    if (!row[i].IsMissing()) m_row[propId] = row[i];
  }
}

void MessageState::EnsureOpened() {
  if (m_stored) return;
  // A deleted message yields an empty map here, not an error; EnsureRecord is what reports the
  // deletion.
  m_stored = m_store->Db()->MessageProps(m_id);
  FaultInjector::Instance().CountMessageOpened();
}

void MessageState::EnsureRecord() {
  if (m_record) return;
  m_record = m_store->Db()->GetMessage(m_id);
  if (!m_record) throw StoreError(MAPI_E_OBJECT_DELETED, u"The message was deleted.");
}

const PropValue* MessageState::Current(ULONG propId) {
  if (m_deleted.count(propId)) return nullptr;
  if (auto it = m_set.find(propId); it != m_set.end()) return &it->second;
  // The row counts only until the stored properties are loaded, which then replace it entirely.
  if (!m_stored && m_rowKnown.count(propId)) {
    auto it = m_row.find(propId);
    return it == m_row.end() ? nullptr : &it->second;
  }
  EnsureOpened();
  auto it = m_stored->find(propId);
  return it == m_stored->end() ? nullptr : &it->second;
}

PropValue MessageState::Get(ULONG tag) {
  qn::RecursiveMutexScope lock(m_mutex);
  ULONG propId = PROP_ID(tag);
  ULONG type = PROP_TYPE(tag);
  PropValue value;
  // Computed properties describe the saved message: pending changes do not alter them before Save.
  if (propId == PROP_ID(PR_MESSAGE_SIZE)) {
    value = PropValue::Long(SavedSize());
  } else if (propId == PROP_ID(PR_HASATTACH)) {
    value = PropValue::Bool(SavedHasAttach());
  } else if (propId == PROP_ID(PR_ENTRYID)) {
    value = PropValue::Binary(OrgDatabase::MakeEntryId(m_store->ProviderUid(), kEntryMessage, m_id));
  } else if (const PropValue* current = Current(propId)) {
    value = *current;
  }
  return value.Through(type);
}

void MessageState::Set(ULONG tag, PropValue value) {
  qn::RecursiveMutexScope lock(m_mutex);
  ULONG propId = PROP_ID(tag);
  if (IsComputed(propId)) throw StoreError(MAPI_E_COMPUTED, u"The store computes this property.");
  if (value.IsMissing()) throw StoreError(MAPI_E_INVALID_PARAMETER, u"No value to set.");
  // An id is never in both m_set and m_deleted; Set and Delete each take it out of the other's
  // collection.
  m_deleted.erase(propId);
  m_set[propId] = std::move(value);
}

void MessageState::Delete(ULONG tag) {
  qn::RecursiveMutexScope lock(m_mutex);
  ULONG propId = PROP_ID(tag);
  if (IsComputed(propId)) throw StoreError(MAPI_E_COMPUTED, u"The store computes this property.");
  m_set.erase(propId);
  m_deleted.insert(propId);
}

ULONG MessageState::PropertySize(ULONG tag) {
  qn::RecursiveMutexScope lock(m_mutex);
  return Get(tag).Size(PROP_TYPE(tag));
}

LONG MessageState::SavedSize() {
  qn::RecursiveMutexScope lock(m_mutex);
  if (!m_record) {
    // The row's size saves a query as long as no record is loaded. Save removes it from the row,
    // so a stale size is not returned.
    if (auto it = m_row.find(PROP_ID(PR_MESSAGE_SIZE)); it != m_row.end())
      return static_cast<LONG>(it->second.AsInteger());
    EnsureRecord();
  }
  return m_record->size;
}

bool MessageState::SavedHasAttach() {
  qn::RecursiveMutexScope lock(m_mutex);
  if (!m_record) {
    if (auto it = m_row.find(PROP_ID(PR_HASATTACH)); it != m_row.end()) return it->second.AsInteger() != 0;
    EnsureRecord();
  }
  return m_record->hasAttach;
}

void MessageState::EnsureAttachments() {
  if (m_attachments) return;
  // Filled apart from the member, so that a failure halfway leaves m_attachments unset and the
  // next call reads again.
  std::vector<std::shared_ptr<AttachmentState>> list;
  for (AttachmentRecord& record : m_store->Db()->Attachments(m_id))
    list.push_back(std::make_shared<AttachmentState>(m_store, std::move(record)));
  m_attachments = std::move(list);
}

std::vector<std::shared_ptr<AttachmentState>> MessageState::Attachments() {
  qn::RecursiveMutexScope lock(m_mutex);
  EnsureAttachments();
  // The vector is a copy but the states are shared: edits to a state reach Save, while changes to
  // the vector do not.
  return *m_attachments;
}

std::shared_ptr<AttachmentState> MessageState::AddAttachment() {
  qn::RecursiveMutexScope lock(m_mutex);
  EnsureAttachments();
  auto attachment = std::make_shared<AttachmentState>(m_store);
  m_attachments->push_back(attachment);
  return attachment;
}

void MessageState::RemoveAttachment(const std::shared_ptr<AttachmentState>& attachment) {
  qn::RecursiveMutexScope lock(m_mutex);
  EnsureAttachments();
  // Compared by pointer. Save drops the list, so an object obtained before it is no longer found
  // afterwards.
  auto it = std::find(m_attachments->begin(), m_attachments->end(), attachment);
  if (it == m_attachments->end()) throw StoreError(MAPI_E_NOT_FOUND, u"The attachment is not one of this message's.");
  // A new attachment was never stored, so leaving the list is enough; a stored one is kept for
  // Save to delete.
  if (!(*it)->IsNew()) m_removed.push_back(*it);
  m_attachments->erase(it);
}

void MessageState::Save() {
  qn::RecursiveMutexScope lock(m_mutex);
  MessageChanges changes;
  changes.messageId = m_id;
  changes.folderId = m_folderId;
  changes.set = m_set;
  changes.deleted.assign(m_deleted.begin(), m_deleted.end());
  std::vector<std::shared_ptr<AttachmentState>> written;
  // If the list was never read, there are no attachment edits to collect. Unchanged attachments
  // are left out.
  if (m_attachments) {
    for (const auto& a : *m_attachments)
      if (auto c = a->PendingChanges()) {
        changes.attachments.push_back(std::move(*c));
        written.push_back(a);
      }
  }
  for (const auto& a : m_removed) changes.attachments.push_back(AttachmentChanges{a->Id(), true, {}, {}});

  m_store->Db()->SaveMessage(changes);  // all or nothing; on failure every change stays pending

  // What was written is now the saved state.
  PropMap& saved = m_stored ? *m_stored : m_row;
  // Without loaded properties the row takes the changes and their ids become known. A property
  // deleted this way then reads as absent without a database query.
  for (ULONG propId : m_deleted) {
    saved.erase(propId);
    if (!m_stored) m_rowKnown.insert(propId);
  }
  for (auto& [propId, value] : m_set) {
    saved[propId] = value;
    if (!m_stored) m_rowKnown.insert(propId);
  }
  m_set.clear();
  m_deleted.clear();
  // Only after SaveMessage has succeeded, so a failed save leaves the attachments' changes pending
  // too.
  for (const auto& a : written) a->Saved();
  m_removed.clear();
  m_attachments.reset();  // read again, with the ids the store gave the new ones
  // Saving recomputes the size and the attachment flag, so the cached record and the row's copies
  // are dropped and the next question reads them afresh.
  m_record.reset();
  m_row.erase(PROP_ID(PR_MESSAGE_SIZE));
  m_row.erase(PROP_ID(PR_HASATTACH));
}

}  // namespace qn::store
