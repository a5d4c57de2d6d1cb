// One attachment of a message as a mail object sees it: the stored values,
// read once, with the changes made since. Changes reach the message when the
// attachment is stored (IFennickAttachment2::Save) and the store when the
// message is saved. A removed attachment still answers for its values.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "OrgRecords.h"
#include "QnMutex.h"

namespace qn::store {

class StoreContext;

class AttachmentState {
 public:
  // An attachment read from the store.
  AttachmentState(std::shared_ptr<StoreContext> store, AttachmentRecord record);
  // A new attachment, not yet stored.
  explicit AttachmentState(std::shared_ptr<StoreContext> store);

  // A property by tag (missing: IsMissing()). PR_ATTACH_SIZE, PR_ATTACH_NUM
  // and PR_ATTACH_DATA_BIN (read on demand) included.
  PropValue Get(ULONG tag);
  void Set(ULONG tag, PropValue value);
  void Delete(ULONG tag);

  // The data in pieces: stored data that was not changed comes straight from
  // the store, without the whole of it in memory.
  void ReadData(const std::function<void(std::span<const uint8_t>)>& piece);
  void SetData(std::vector<uint8_t> bytes);
  ULONG DataSize();
  // PR_ATTACH_SIZE: the sizes of all its properties, its data included.
  LONG Size();

  // Keeps the changes for the message's next save.
  void Store();
  bool IsNew() const;
  int64_t Id() const { return m_id; }
  // The changes the message's save writes; nothing when there are none or
  // the attachment was not stored.
  std::optional<AttachmentChanges> PendingChanges();
  // The message was saved: what was stored is now the saved state.
  void Saved();

 private:
  const PropValue* Current(ULONG propId) QN_REQUIRES(m_mutex);

  std::shared_ptr<StoreContext> m_store;
  qn::RecursiveMutex m_mutex;
  // Set when made and never changed: read without the lock.
  int64_t m_id = 0;
  LONG m_num QN_GUARDED_BY(m_mutex) = 0;
  PropMap m_stored QN_GUARDED_BY(m_mutex);  // without the data
  ULONG m_storedDataSize QN_GUARDED_BY(m_mutex) = 0;
  std::optional<PropValue> m_storedData QN_GUARDED_BY(m_mutex);  // read on demand
  PropMap m_set QN_GUARDED_BY(m_mutex);
  std::set<ULONG> m_deleted QN_GUARDED_BY(m_mutex);
  bool m_storedChanges QN_GUARDED_BY(m_mutex) = false;  // Store() was called since the last change
  bool m_detached QN_GUARDED_BY(m_mutex) =
      false;  // a new attachment whose message was saved: its own row is gone from view
};

}  // namespace qn::store
