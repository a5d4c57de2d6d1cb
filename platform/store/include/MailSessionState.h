// The state of one mail session: its connection to the organisation database
// (replaced by a reset) and the mailbox it is logged on to. Shared by every
// object the session hands out; safe to use from several threads.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrgDatabase.h"
#include "QnMutex.h"

namespace qn::store {

class StoreContext;

class MailSessionState : public std::enable_shared_from_this<MailSessionState> {
 public:
  explicit MailSessionState(std::filesystem::path databasePath);

  // Creates, deletes and logs on to a profile of `owner` (an account,
  // "DOMAIN\user"). A profile created without a mailbox names the owner's own.
  void CreateProfile(std::u16string_view owner, std::u16string_view name, std::u16string_view server,
                     std::u16string_view mailbox);
  void DeleteProfile(std::u16string_view owner, std::u16string_view name);
  // Fails with MAPI_E_LOGON_FAILED for an unknown profile and with
  // MAPI_E_UNCONFIGURED for a profile without a mailbox.
  void Logon(std::u16string_view owner, std::u16string_view profile);
  // Makes the mailbox of `server` named `mailbox` (display name or account) or
  // with `email` the session's store; MAPI_E_NOT_FOUND when there is none.
  void OpenMailbox(std::u16string_view server, std::u16string_view storeDn, std::u16string_view mailbox,
                   std::u16string_view email);
  // Opens the organisation without a mailbox, as the organisation's
  // processors do: the stores of any mailbox are then reached with
  // MailboxStore, and PublicStore is the organisation's first public store.
  void OpenOrganisation();
  void Logoff();

  // The connection; MAPI_E_END_OF_SESSION after Logoff or before a logon.
  std::shared_ptr<OrgDatabase> Db() const;
  // Opens a new connection in place of the current one.
  void Reset();

  // The session's mailbox store and the public folders of its server.
  std::shared_ptr<StoreContext> MailStore();
  std::shared_ptr<StoreContext> PublicStore();
  // The store of any mailbox of the organisation, over this session's connection.
  std::shared_ptr<StoreContext> MailboxStore(const MailboxRecord& mailbox);

 private:
  std::shared_ptr<OrgDatabase> Connect();
  std::shared_ptr<StoreContext> MakeMailboxContext(const MailboxRecord& mailbox);

  const std::filesystem::path m_path;
  mutable qn::Mutex m_mutex;
  std::shared_ptr<OrgDatabase> m_db QN_GUARDED_BY(m_mutex);
  bool m_loggedOn QN_GUARDED_BY(m_mutex) = false;
  std::optional<MailboxRecord> m_mailbox QN_GUARDED_BY(m_mutex);
  std::weak_ptr<StoreContext> m_mailStore QN_GUARDED_BY(m_mutex);  // weak: a store context holds its session
};

}  // namespace qn::store
