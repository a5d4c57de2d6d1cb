// The records of the organisation database, as the data-access class hands
// them out: plain values, read at one moment.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "MapiDefs.h"
#include "PropValue.h"

namespace qn::store {

// The default folders a mailbox has; a folder with no role is an ordinary one.
enum class FolderRole : int {
  None = 0,
  Root = 1,  // the top of the mailbox's visible tree (or of the public folders)
  Inbox,
  Outbox,
  SentItems,
  DeletedItems,
  Drafts,
  JunkEmail,
  Calendar,
  Tasks,
  Contacts,
  Journal,
  Notes,
};

// Properties of one object, by property id.
using PropMap = std::map<ULONG, PropValue>;

struct GroupRecord {
  int64_t id = 0;
  int64_t parentId = 0;  // 0: an administrative group; else a sub-group of that group
  std::u16string name;
};

struct ServerRecord {
  int64_t id = 0;
  int64_t groupId = 0;
  std::u16string name;
  std::u16string legacyDn;
};

struct StoreRecord {
  int64_t id = 0;
  int64_t serverId = 0;
  bool isPublic = false;
  std::u16string name;
  std::vector<uint8_t> providerUid;  // 16 bytes, the start of every entry id of the store
  int64_t rootFolderId = 0;          // public stores only
};

struct MailboxRecord {
  int64_t id = 0;
  int64_t storeId = 0;
  std::u16string displayName;
  std::u16string account;
  std::u16string email;
  std::u16string legacyDn;
  bool isSystem = false;
  int64_t rootFolderId = 0;
};

struct FolderRecord {
  int64_t id = 0;
  int64_t storeId = 0;
  int64_t mailboxId = 0;  // 0 for a public folder
  int64_t parentId = 0;   // 0 for a root
  std::u16string entryId;
  std::u16string displayName;
  std::u16string containerClass;
  FolderRole role = FolderRole::None;
};

struct MessageRecord {
  int64_t id = 0;
  int64_t folderId = 0;
  LONG size = 0;
  bool hasAttach = false;
};

struct AttachmentRecord {
  int64_t id = 0;
  LONG num = 0;  // PR_ATTACH_NUM: its position among the message's attachments
  LONG size = 0;
  PropMap props;  // without PR_ATTACH_DATA_BIN, which is read on demand
  ULONG dataSize = 0;
};

// What a save writes: the message's changed and deleted properties and the
// attachments added, changed and removed since it was read.
struct AttachmentChanges {
  int64_t id = 0;  // 0: a new attachment
  bool removed = false;
  PropMap set;
  std::vector<ULONG> deleted;  // property ids
};

struct MessageChanges {
  int64_t messageId = 0;  // 0: a new message in folderId
  int64_t folderId = 0;
  PropMap set;
  std::vector<ULONG> deleted;  // property ids
  std::vector<AttachmentChanges> attachments;
};

// A named property: a GUID and a number or a name.
struct NamedProp {
  GUID guid{};
  ULONG kind = MNID_ID;
  LONG id = 0;
  std::u16string name;
};

}  // namespace qn::store
