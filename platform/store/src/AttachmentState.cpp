/*
 * Keeps one attachment as a stored base with unsaved edits layered over it: values set and
 * property ids deleted. Reads consult the edits first, then the base, and the data bytes are
 * fetched from the database only on demand. A save needs a fixed order: Store marks the edits
 * ready, PendingChanges hands out a copy, and Saved folds them into the base. An edit after Store
 * withdraws the mark until Store is called again.
 */
#include "AttachmentState.h"

#include "MapiTags.h"
#include "StoreContext.h"

namespace qn::store {
namespace {
constexpr ULONG kDataId = PROP_ID(PR_ATTACH_DATA_BIN);
}

AttachmentState::AttachmentState(std::shared_ptr<StoreContext> store, AttachmentRecord record)
    : m_store(std::move(store)),
      m_id(record.id),
      m_num(record.num),
      m_stored(std::move(record.props)),
      m_storedDataSize(record.dataSize) {}

AttachmentState::AttachmentState(std::shared_ptr<StoreContext> store) : m_store(std::move(store)) {}

// The caller holds m_mutex. The pointer leads into the maps or the cached data, so it must not be
// kept past an edit or Saved.
const PropValue* AttachmentState::Current(ULONG propId) {
  if (m_deleted.count(propId)) return nullptr;
  if (auto it = m_set.find(propId); it != m_set.end()) return &it->second;
  if (propId == kDataId) {
    if (!m_id) return nullptr;
    if (!m_storedData) m_storedData = m_store->Db()->AttachmentProp(m_id, kDataId);
    return m_storedData->IsMissing() ? nullptr : &*m_storedData;
  }
  if (auto it = m_stored.find(propId); it != m_stored.end()) return &it->second;
  return nullptr;
}

PropValue AttachmentState::Get(ULONG tag) {
  qn::RecursiveMutexScope lock(m_mutex);
  ULONG propId = PROP_ID(tag);
  if (propId == PROP_ID(PR_ATTACH_NUM)) return PropValue::Long(m_num).Through(PROP_TYPE(tag));
  if (propId == PROP_ID(PR_ATTACH_SIZE)) return PropValue::Long(Size()).Through(PROP_TYPE(tag));
  const PropValue* value = Current(propId);
  if (!value) return PropValue();
  return value->Through(PROP_TYPE(tag));
}

void AttachmentState::Set(ULONG tag, PropValue value) {
  qn::RecursiveMutexScope lock(m_mutex);
  ULONG propId = PROP_ID(tag);
  if (propId == PROP_ID(PR_ATTACH_NUM) || propId == PROP_ID(PR_ATTACH_SIZE)) return;  // computed
  // An id is in m_set or in m_deleted, not in both; Delete keeps the same rule from its side.
  m_deleted.erase(propId);
  m_set[propId] = std::move(value);
  m_storedChanges = false;
}

void AttachmentState::Delete(ULONG tag) {
  qn::RecursiveMutexScope lock(m_mutex);
  ULONG propId = PROP_ID(tag);
  m_set.erase(propId);
  m_deleted.insert(propId);
  m_storedChanges = false;
}

void AttachmentState::ReadData(const std::function<void(std::span<const uint8_t>)>& piece) {
  qn::RecursiveMutexScope lock(m_mutex);
  // Data neither edited nor cached can go straight from the database to the callback. Otherwise,
  // or when that call returns false, the whole value is passed in one piece.
  const bool unchanged = !m_deleted.count(kDataId) && !m_set.count(kDataId) && !m_storedData;
  if (unchanged && m_id && m_store->Db()->ReadAttachmentData(m_id, piece)) return;
  const PropValue* value = Current(kDataId);
  if (!value) return;
  // Copied because Through returns a temporary, which is gone after this statement.
  const std::vector<uint8_t> bytes = value->Through(PT_BINARY).AsBinary();
  piece(bytes);
}

void AttachmentState::SetData(std::vector<uint8_t> bytes) {
  Set(PR_ATTACH_DATA_BIN, PropValue::Binary(std::move(bytes)));
}

ULONG AttachmentState::DataSize() {
  qn::RecursiveMutexScope lock(m_mutex);
  if (m_deleted.count(kDataId)) return 0;
  if (auto it = m_set.find(kDataId); it != m_set.end()) return it->second.Size(PT_BINARY);
  return m_id ? m_storedDataSize : 0;
}

LONG AttachmentState::Size() {
  qn::RecursiveMutexScope lock(m_mutex);
  ULONG data = DataSize();
  uint64_t total = data;
  std::set<ULONG> seen;
  for (const auto& [id, value] : m_set) {
    if (id == kDataId) continue;
    total += value.Size(PT_UNSPECIFIED);
    seen.insert(id);
  }
  // A stored value that was replaced counts once, by its new size: 10 bytes stored and 4 set add
  // 4.
  for (const auto& [id, value] : m_stored)
    if (!seen.count(id) && !m_deleted.count(id)) total += value.Size(PT_UNSPECIFIED);
  return static_cast<LONG>(std::min<uint64_t>(total, 0x7FFFFFFF));
}

void AttachmentState::Store() {
  qn::RecursiveMutexScope lock(m_mutex);
  m_storedChanges = true;
}

bool AttachmentState::IsNew() const { return m_id == 0; }

std::optional<AttachmentChanges> AttachmentState::PendingChanges() {
  qn::RecursiveMutexScope lock(m_mutex);
  if (!m_storedChanges || m_detached) return std::nullopt;
  // An existing attachment without edits needs no write, but a new one is reported even when it
  // has no properties.
  if (m_id && m_set.empty() && m_deleted.empty()) return std::nullopt;
  AttachmentChanges changes;
  changes.id = m_id;
  changes.set = m_set;
  changes.deleted.assign(m_deleted.begin(), m_deleted.end());
  return changes;
}

void AttachmentState::Saved() {
  qn::RecursiveMutexScope lock(m_mutex);
  if (!m_storedChanges) return;
  for (ULONG id : m_deleted) m_stored.erase(id);
  // Moved, not copied: set_ is cleared below, and the data may be large.
  for (auto& [id, value] : m_set) {
    if (id == kDataId) {
      m_storedDataSize = value.Size(PT_BINARY);
      m_storedData = std::move(value);
    } else {
      m_stored[id] = std::move(value);
    }
  }
  m_set.clear();
  m_deleted.clear();
  m_storedChanges = false;
  // The id stays 0 here, so a further PendingChanges would describe a second new attachment;
  // detaching makes it return nothing.
  if (!m_id) m_detached = true;
}

}  // namespace qn::store
