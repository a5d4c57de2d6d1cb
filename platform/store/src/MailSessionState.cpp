/*
 * Holds the state of one mail session: the organisation database connection, whether the session
 * is logged on, and the mailbox it works for. Logon, or OpenOrganisation for a session without a
 * mailbox, must come before Db() and the store getters, which otherwise throw
 * MAPI_E_END_OF_SESSION. The getters look up records through the connection and wrap them in
 * StoreContext objects. m_mutex guards the shared fields and is held only briefly, since the
 * helpers called in between lock it themselves.
 */
#include "MailSessionState.h"

#include "MapiCode.h"
#include "StoreContext.h"
#include "StoreError.h"
#include "WideString.h"

namespace qn::store {
namespace {

// "DOMAIN\user" -> "user": mailboxes know their account without the domain.
std::u16string_view UserPart(std::u16string_view account) {
  // Splits at the first backslash; an account without one is returned whole.
  size_t slash = account.find(u'\\');
  return slash == std::u16string_view::npos ? account : account.substr(slash + 1);
}

}  // namespace

MailSessionState::MailSessionState(std::filesystem::path databasePath) : m_path(std::move(databasePath)) {}

std::shared_ptr<OrgDatabase> MailSessionState::Connect() {
  qn::MutexScope lock(m_mutex);
  // Opened on first use and then shared; after Logoff the next call opens it again.
  if (!m_db) m_db = OrgDatabase::Open(m_path);
  return m_db;
}

// Goes through Connect rather than Db, so a profile can be made before any logon. A server and
// mailbox given together must both exist. Otherwise the owner's account decides, and if no mailbox
// has it the profile is stored with mailbox id 0, which Logon refuses.
void MailSessionState::CreateProfile(std::u16string_view owner, std::u16string_view name, std::u16string_view server,
                                     std::u16string_view mailbox) {
  auto db = Connect();
  int64_t mailboxId = 0;
  if (!server.empty() && !mailbox.empty()) {
    auto s = db->FindServer(server);
    if (!s) throw StoreError(MAPI_E_NOT_FOUND, u"No Exchange server is named " + std::u16string(server) + u".");
    auto m = db->FindMailbox(s->id, mailbox, u"");
    if (!m) throw StoreError(MAPI_E_NOT_FOUND, u"No mailbox is named " + std::u16string(mailbox) + u".");
    mailboxId = m->id;
  } else if (auto m = db->FindMailboxByAccount(UserPart(owner))) {
    mailboxId = m->id;
  }
  db->CreateProfile(owner, name, mailboxId);
}

void MailSessionState::DeleteProfile(std::u16string_view owner, std::u16string_view name) {
  auto db = Connect();
  if (!db->DeleteProfile(owner, name))
    throw StoreError(MAPI_E_NOT_FOUND, u"The profile " + std::u16string(name) + u" does not exist.");
}

void MailSessionState::Logon(std::u16string_view owner, std::u16string_view profile) {
  auto db = Connect();
  auto mailboxId = db->FindProfile(owner, profile);
  if (!mailboxId)
    throw StoreError(MAPI_E_LOGON_FAILED, u"The profile " + std::u16string(profile) + u" does not exist for " +
                                              std::u16string(owner) + u".");
  // Id 0 is CreateProfile's mark for a profile without a mailbox, so it is not looked up; a
  // mailbox removed since then ends in the same error.
  auto mailbox = *mailboxId ? db->GetMailbox(*mailboxId) : std::nullopt;
  if (!mailbox) throw StoreError(MAPI_E_UNCONFIGURED, u"The profile " + std::u16string(profile) + u" has no mailbox.");
  qn::MutexScope lock(m_mutex);
  m_loggedOn = true;
  m_mailbox = mailbox;
  // Only the session's weak reference goes. Without this, MailStore could return the context of
  // the previous mailbox while someone still holds it.
  m_mailStore.reset();
}

void MailSessionState::OpenMailbox(std::u16string_view server, std::u16string_view storeDn, std::u16string_view mailbox,
                                   std::u16string_view email) {
  (void)storeDn;  // the server's private store is the only one a mailbox lives in here
  // Db() insists on a logged-on session and locks m_mutex itself, so the lookups are finished
  // before the lock below is taken.
  auto db = Db();
  auto s = db->FindServer(server);
  if (!s) throw StoreError(MAPI_E_NOT_FOUND, u"No Exchange server is named " + std::u16string(server) + u".");
  auto m = db->FindMailbox(s->id, mailbox, email);
  if (!m)
    throw StoreError(MAPI_E_NOT_FOUND,
                     u"The server " + std::u16string(server) + u" has no mailbox " + std::u16string(mailbox) + u".");
  qn::MutexScope lock(m_mutex);
  m_mailbox = m;
  m_mailStore.reset();
}

void MailSessionState::OpenOrganisation() {
  auto db = Connect();
  qn::MutexScope lock(m_mutex);
  m_loggedOn = true;
  // With no mailbox set, MailStore throws, while Db and PublicStore work.
  m_mailbox.reset();
  m_mailStore.reset();
}

// The context is not remembered: m_mailStore stands for the session's own mailbox only.
std::shared_ptr<StoreContext> MailSessionState::MailboxStore(const MailboxRecord& mailbox) {
  return MakeMailboxContext(mailbox);
}

void MailSessionState::Logoff() {
  qn::MutexScope lock(m_mutex);
  m_loggedOn = false;
  m_mailbox.reset();
  m_mailStore.reset();
  // Drops the session's share; a caller that still holds the pointer keeps the connection open.
  m_db.reset();
}

std::shared_ptr<OrgDatabase> MailSessionState::Db() const {
  qn::MutexScope lock(m_mutex);
  if (!m_loggedOn || !m_db) throw StoreError(MAPI_E_END_OF_SESSION, u"The mail session is not logged on.");
  return m_db;
}

void MailSessionState::Reset() {
  {
    qn::MutexScope lock(m_mutex);
    if (!m_loggedOn) throw StoreError(MAPI_E_END_OF_SESSION, u"The mail session is not logged on.");
  }
  // Opened before the old connection is let go, so a failed open throws and leaves m_db as it was.
  auto fresh = OrgDatabase::Open(m_path);
  qn::MutexScope lock(m_mutex);
  m_db = std::move(fresh);
}

// The session must itself be owned by a shared_ptr, or shared_from_this throws.
std::shared_ptr<StoreContext> MailSessionState::MakeMailboxContext(const MailboxRecord& mailbox) {
  auto db = Db();
  auto store = db->GetStore(mailbox.storeId);
  if (!store) throw StoreError(MAPI_E_NOT_FOUND, u"The mailbox's store does not exist.");
  // A mailbox whose messages are gone fails as a whole, at its opening.
  db->CheckMailboxFile(mailbox.id);
  auto server = db->GetServer(store->serverId);
  return std::make_shared<StoreContext>(shared_from_this(), *store, mailbox, server ? server->name : u"");
}

std::shared_ptr<StoreContext> MailSessionState::MailStore() {
  std::optional<MailboxRecord> mailbox;
  {
    qn::MutexScope lock(m_mutex);
    if (auto current = m_mailStore.lock()) return current;
    // Copied out so that the context can be built without the lock, which Db() needs inside
    // MakeMailboxContext.
    mailbox = m_mailbox;
  }
  if (!mailbox) throw StoreError(MAPI_E_END_OF_SESSION, u"The mail session is not logged on.");
  auto context = MakeMailboxContext(*mailbox);
  qn::MutexScope lock(m_mutex);
  // Another thread may have built a context meanwhile. The first one stored wins, so callers share
  // it and this one is discarded.
  if (auto current = m_mailStore.lock()) return current;
  m_mailStore = context;
  return context;
}

std::shared_ptr<StoreContext> MailSessionState::PublicStore() {
  std::optional<MailboxRecord> mailbox;
  {
    qn::MutexScope lock(m_mutex);
    mailbox = m_mailbox;
  }
  auto db = Db();
  // 0 means that no server is known from a mailbox, and the search goes straight to the groups.
  int64_t serverId = 0;
  if (mailbox)
    if (auto store = db->GetStore(mailbox->storeId)) serverId = store->serverId;
  // The public store of the mailbox's server, else the first of the organisation.
  std::optional<StoreRecord> found;
  std::u16string serverName;
  auto consider = [&](const ServerRecord& server) {
    for (const StoreRecord& store : db->Stores(server.id))
      if (store.isPublic && !found) {
        found = store;
        serverName = server.name;
      }
  };
  if (serverId)
    if (auto server = db->GetServer(serverId)) consider(*server);
  if (!found) {
    std::vector<GroupRecord> groups = db->Groups(0);
    // The list grows while it is walked, hence the index: push_back would invalidate iterators.
    // Top groups A and B, with A1 inside A, are visited as A, B, A1, and the walk ends after the
    // group in which a public store is found.
    for (size_t i = 0; i < groups.size() && !found; ++i) {
      for (const GroupRecord& sub : db->Groups(groups[i].id)) groups.push_back(sub);
      for (const ServerRecord& server : db->Servers(groups[i].id)) consider(server);
    }
  }
  if (!found) throw StoreError(MAPI_E_NOT_FOUND, u"The organisation has no public folder store.");
  // Made anew on each call, without a mailbox; MailStore's sharing does not apply here.
  return std::make_shared<StoreContext>(shared_from_this(), *found, std::nullopt, serverName);
}

}  // namespace qn::store
