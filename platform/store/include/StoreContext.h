// One open store of a session: a mailbox or the public folders of a server.
// Folders, messages and lists of the store reach the database through it.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrgDatabase.h"
#include "QnMutex.h"

namespace qn::store {

class MailSessionState;

// The named properties the library keeps for its users, per store.
enum class NamedMarker { AttachmentsProcessed = 0, HtmlRemoved, Recurring, TaskComplete };

class StoreContext {
 public:
  StoreContext(std::shared_ptr<MailSessionState> session, StoreRecord store, std::optional<MailboxRecord> mailbox,
               std::u16string serverName);

  MailSessionState& Session() const { return *m_session; }
  const std::shared_ptr<MailSessionState>& SessionPtr() const { return m_session; }
  std::shared_ptr<OrgDatabase> Db() const;

  int64_t StoreId() const { return m_store.id; }
  int64_t MailboxId() const { return m_mailbox ? m_mailbox->id : 0; }
  bool IsPublic() const { return m_store.isPublic; }
  const std::vector<uint8_t>& ProviderUid() const { return m_store.providerUid; }
  // The mailbox's display name, or "Public Folders".
  std::u16string MailboxName() const;
  const std::u16string& ServerName() const { return m_serverName; }
  int64_t RootFolderId() const;
  std::optional<FolderRecord> DefaultFolder(FolderRole role) const;
  // A property of the store itself (display name, e-mail address ...).
  PropValue Property(ULONG tag) const;

  // The tag of one of the library's named properties in this store.
  ULONG MarkerTag(NamedMarker marker);

 private:
  std::shared_ptr<MailSessionState> m_session;
  StoreRecord m_store;
  std::optional<MailboxRecord> m_mailbox;
  std::u16string m_serverName;
  qn::Mutex m_mutex;
  std::array<ULONG, 4> m_markerTags QN_GUARDED_BY(m_mutex){};
};

}  // namespace qn::store
