// One message as a mail object sees it: the values of the contents row it
// came from, the stored values (read the first time something else is asked:
// the message is then "opened"), and the changes made since. Nothing reaches
// the store before Save, which writes every change in one transaction; a
// message released unsaved leaves the store as it was.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "AttachmentState.h"
#include "OrgRecords.h"
#include "QnMutex.h"

namespace qn::store {

class StoreContext;

class MessageState {
 public:
  // `row` holds the values a contents row gave for `rowTags` (a missing value
  // says the message lacks the property).
  MessageState(std::shared_ptr<StoreContext> store, int64_t id, int64_t folderId, const std::vector<ULONG>& rowTags,
               const std::vector<PropValue>& row);

  int64_t Id() const { return m_id; }
  int64_t FolderId() const { return m_folderId; }
  const std::shared_ptr<StoreContext>& Store() const { return m_store; }

  // A property by tag, seen through the tag's type (missing: IsMissing()).
  PropValue Get(ULONG tag);
  // MAPI_E_COMPUTED for PR_MESSAGE_SIZE, PR_HASATTACH and PR_ENTRYID.
  void Set(ULONG tag, PropValue value);
  void Delete(ULONG tag);
  // The size of a property read through `tag` (0 when missing).
  ULONG PropertySize(ULONG tag);
  // PR_MESSAGE_SIZE and PR_HASATTACH as last saved.
  LONG SavedSize();
  bool SavedHasAttach();

  // The attachments now (removed ones left out), each one object for the
  // message's life until it is saved.
  std::vector<std::shared_ptr<AttachmentState>> Attachments();
  std::shared_ptr<AttachmentState> AddAttachment();
  void RemoveAttachment(const std::shared_ptr<AttachmentState>& attachment);

  // Writes every change at once. MAPI_E_OBJECT_DELETED when the message is
  // gone; on failure the changes stay pending and the store is unchanged.
  void Save();

 private:
  void EnsureOpened() QN_REQUIRES(m_mutex);
  void EnsureRecord() QN_REQUIRES(m_mutex);
  void EnsureAttachments() QN_REQUIRES(m_mutex);
  const PropValue* Current(ULONG propId) QN_REQUIRES(m_mutex);

  std::shared_ptr<StoreContext> m_store;
  const int64_t m_id;
  const int64_t m_folderId;
  qn::RecursiveMutex m_mutex;
  PropMap m_row QN_GUARDED_BY(m_mutex);               // values of the row, by id
  std::set<ULONG> m_rowKnown QN_GUARDED_BY(m_mutex);  // ids the row answered for, present or not
  std::optional<PropMap> m_stored QN_GUARDED_BY(m_mutex);
  std::optional<MessageRecord> m_record QN_GUARDED_BY(m_mutex);
  PropMap m_set QN_GUARDED_BY(m_mutex);
  std::set<ULONG> m_deleted QN_GUARDED_BY(m_mutex);
  std::optional<std::vector<std::shared_ptr<AttachmentState>>> m_attachments QN_GUARDED_BY(m_mutex);
  std::vector<std::shared_ptr<AttachmentState>> m_removed QN_GUARDED_BY(m_mutex);
};

}  // namespace qn::store
