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

namespace qn::store {

class StoreContext;

class MessageState {
 public:
  // `row` holds the values a contents row gave for `rowTags` (a missing value
  // says the message lacks the property).
  MessageState(std::shared_ptr<StoreContext> store, int64_t id, int64_t folderId, const std::vector<ULONG>& rowTags,
               const std::vector<PropValue>& row);

  int64_t Id() const { return id_; }
  int64_t FolderId() const { return folderId_; }
  const std::shared_ptr<StoreContext>& Store() const { return store_; }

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
  void EnsureOpened();
  void EnsureRecord();
  void EnsureAttachments();
  const PropValue* Current(ULONG propId);

  std::shared_ptr<StoreContext> store_;
  const int64_t id_;
  const int64_t folderId_;
  std::recursive_mutex mutex_;
  PropMap row_;               // values of the row, by id
  std::set<ULONG> rowKnown_;  // ids the row answered for, present or not
  std::optional<PropMap> stored_;
  std::optional<MessageRecord> record_;
  PropMap set_;
  std::set<ULONG> deleted_;
  std::optional<std::vector<std::shared_ptr<AttachmentState>>> attachments_;
  std::vector<std::shared_ptr<AttachmentState>> removed_;
};

}  // namespace qn::store
