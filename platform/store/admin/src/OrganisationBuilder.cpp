/*
 * Builds the records of an organisation in the store database and the directory, and finds
 * servers, mailboxes and folders in them again. The organisation has no record of its own here:
 * its name lives in each server's legacy DN, which CreateOrganisation writes and LegacyDnPart
 * later takes apart. So a server must exist before OrganisationName or AddMailbox can work. The
 * methods check their input first and write afterwards, in a transaction or an AllOrNothing block
 * where several records belong together. Lookups by name ignore case and walk groups, servers and
 * stores in turn.
 */
#include "OrganisationBuilder.h"

#include <algorithm>

#include "AdminError.h"
#include "MapiCode.h"
#include "StoreText.h"

namespace qn::store::admin {
namespace {

// A GUID of a server's system mailbox, the same for the same server name
// (FNV-1a over the name), so that two runs build the same organisation.
std::u16string ServerGuid(std::u16string_view server, uint32_t salt) {
  // The salt changes the starting state, so one server name yields unrelated GUIDs for salts 1 and
  // 2. Characters go in as they are spelled: a name in another case gives another GUID.
  uint64_t h = 1469598103934665603ull ^ salt;
  for (char16_t c : server) {
    h ^= static_cast<uint64_t>(c);
    h *= 1099511628211ull;
  }
  // A second mix of the hash supplies the other 64 bits: the top 16 fill the fourth group and the
  // low 48 the last one.
  uint64_t l = h * 0x9E3779B97F4A7C15ull;
  // The text has 32 digits, 4 hyphens and 2 braces, 38 characters, and with the terminating zero
  // needs 39 of the 40 bytes.
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(h >> 32),
           static_cast<unsigned>((h >> 16) & 0xFFFF), static_cast<unsigned>(h & 0xFFFF), static_cast<unsigned>(l >> 48),
           static_cast<unsigned long long>(l & 0xFFFFFFFFFFFFull));
  return Utf8ToUtf16(text);
}

std::string Narrow(std::u16string_view text) { return Utf16ToUtf8(text); }

bool SameText(std::u16string_view a, std::u16string_view b) { return CompareTextNoCase(a, b) == 0; }

}  // namespace

// Walks the group tree with a stack of parents still to be expanded, starting at parent 0, which
// stands for the top level and is not returned itself. With groups 1 and 3 at the top and 5 under
// 1, the result is 1, 3, 5. The walk ends only if no group is its own ancestor.
std::vector<int64_t> AllGroupIds(const OrgDatabase& db) {
  std::vector<int64_t> all;
  std::vector<int64_t> pending{0};
  while (!pending.empty()) {
    int64_t parent = pending.back();
    pending.pop_back();
    for (const GroupRecord& g : db.Groups(parent)) {
      all.push_back(g.id);
      pending.push_back(g.id);
    }
  }
  // Callers such as OrganisationName and FindMailbox stop at their first hit, so the order must
  // not depend on how the stack was worked off.
  std::sort(all.begin(), all.end());
  return all;
}

// Returns the value of the first part with this key, ignoring the key's case, or an empty string
// if there is none. In "/o=Tarvel/ou=Sales/cn=Configuration/cn=Servers", "o" gives "Tarvel" and
// "cn" gives "Configuration", not "Servers". The prefix includes the equals sign, so "o" does not
// match "/ou=".
std::u16string LegacyDnPart(std::u16string_view legacyDn, std::u16string_view key) {
  std::u16string prefix = u"/" + std::u16string(key) + u"=";
  size_t at = 0;
  while ((at = legacyDn.find(u'/', at)) != std::u16string_view::npos) {
    if (CompareTextNoCase(legacyDn.substr(at, prefix.size()), prefix) == 0) {
      size_t start = at + prefix.size();
      size_t end = legacyDn.find(u'/', start);
      // The last part has no slash after it; npos as the length then takes the rest of the string.
      return std::u16string(legacyDn.substr(start, end == std::u16string_view::npos ? end : end - start));
    }
    ++at;
  }
  return {};
}

OrganisationBuilder::OrganisationBuilder(std::shared_ptr<OrgDatabase> db, Directory& directory)
    : m_db(std::move(db)), m_directory(directory) {}

// Checks every argument and server name before the transaction opens, so bad input is refused with
// nothing written. The result holds one entry per server, in the order of the names given.
std::vector<ServerIds> OrganisationBuilder::CreateOrganisation(std::u16string_view organisation,
                                                               std::u16string_view adminGroup,
                                                               const std::vector<std::u16string>& servers) {
  if (organisation.empty() || adminGroup.empty() || servers.empty())
    throw AdminError(E_INVALIDARG, "an organisation needs a name, an administrative group and a server");
  // A slash inside a name would be read as the start of a new part when LegacyDnPart splits the
  // DN.
  if (organisation.find(u'/') != std::u16string_view::npos || adminGroup.find(u'/') != std::u16string_view::npos)
    throw AdminError(E_INVALIDARG, "organisation and group names cannot contain '/'");
  if (auto existing = OrganisationName())
    throw AdminError(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
                     "this machine root holds the organisation " + Narrow(*existing) +
                         " already, and a machine root holds one organisation (use another machine root for another)");
  // Each name is compared with the database and with the names before it, ignoring case, so "EX1"
  // and "ex1" in one call count as a repeat.
  for (size_t i = 0; i < servers.size(); ++i) {
    if (servers[i].empty() || servers[i].find(u'/') != std::u16string::npos)
      throw AdminError(E_INVALIDARG, "invalid server name \"" + Narrow(servers[i]) + "\"");
    if (m_db->FindServer(servers[i]))
      throw AdminError(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS), "server " + Narrow(servers[i]) + " already exists");
    for (size_t j = 0; j < i; ++j)
      if (SameText(servers[i], servers[j]))
        throw AdminError(E_INVALIDARG, "server " + Narrow(servers[i]) + " is named twice");
  }

  std::vector<ServerIds> made;
  m_db->InTransaction([&] {
    int64_t group = 0;
    // A top-level group of the same name is reused. Id 0 means that none was found, and a new one
    // is added.
    for (const GroupRecord& g : m_db->Groups(0))
      if (SameText(g.name, adminGroup)) group = g.id;
    if (!group) group = m_db->AddGroup(adminGroup);
    std::u16string groupDn = u"/o=" + std::u16string(organisation) + u"/ou=" + std::u16string(adminGroup);
    for (const std::u16string& name : servers) {
      std::u16string serverDn = groupDn + u"/cn=Configuration/cn=Servers/cn=" + name;
      ServerIds ids;
      ids.server = m_db->AddServer(group, name, serverDn);
      ids.mailboxStore = m_db->AddStore(ids.server, false, u"Mailbox Store (" + name + u")");
      ids.publicStore = m_db->AddStore(ids.server, true, u"Public Folder Store (" + name + u")");
      // Every Exchange server carries these; the mailbox tables list them.
      m_db->AddMailbox(ids.mailboxStore, u"System Attendant", u"", u"", serverDn + u"/cn=Microsoft System Attendant",
                       true);
      // Salt 1 here and salt 2 for the SMTP mailbox below keep the two GUIDs of one server apart.
      std::u16string systemMailbox = u"SystemMailbox" + ServerGuid(name, 1);
      m_db->AddMailbox(ids.mailboxStore, systemMailbox, u"", u"", groupDn + u"/cn=Recipients/cn=" + systemMailbox,
                       true);
      m_db->AddMailbox(ids.mailboxStore, u"SMTP (" + name + u"-" + ServerGuid(name, 2) + u")", u"", u"",
                       serverDn + u"/cn=Microsoft MTA", true);
      made.push_back(ids);
    }
  });
  return made;
}

// Returns at the first server it meets, in the order of ascending group ids. No server at all
// gives nullopt, which CreateOrganisation takes as leave to build.
std::optional<std::u16string> OrganisationBuilder::OrganisationName() const {
  // Every organisation made here has a server, whose legacy DN names it.
  for (int64_t group : AllGroupIds(*m_db))
    for (const ServerRecord& server : m_db->Servers(group)) return LegacyDnPart(server.legacyDn, u"o");
  return std::nullopt;
}

// Takes the first store of each kind. A server without a public store is accepted and leaves
// publicStore at 0, which callers must check; one without a mailbox store is an error.
ServerIds OrganisationBuilder::FindServer(std::u16string_view name) const {
  auto server = m_db->FindServer(name);
  if (!server) throw AdminError(MAPI_E_NOT_FOUND, "there is no server " + Narrow(name));
  ServerIds ids;
  ids.server = server->id;
  for (const StoreRecord& s : m_db->Stores(server->id)) {
    if (s.isPublic && !ids.publicStore) ids.publicStore = s.id;
    if (!s.isPublic && !ids.mailboxStore) ids.mailboxStore = s.id;
  }
  if (!ids.mailboxStore) throw AdminError(MAPI_E_NOT_FOUND, "server " + Narrow(name) + " has no mailbox store");
  return ids;
}

std::u16string OrganisationBuilder::ProfileOwner(std::u16string_view account) const {
  return m_directory.Domain().netbiosName + u"\\" + std::u16string(account);
}

// All checks, including the one for a missing password, come before the first write. An account
// that is in the directory already is kept as it is, and the password is then not used.
int64_t OrganisationBuilder::AddMailbox(const MailboxSpec& spec, std::u16string_view password) {
  if (spec.displayName.empty() || spec.account.empty())
    throw AdminError(E_INVALIDARG, "a mailbox needs a display name and an account");
  ServerIds ids = FindServer(spec.server);
  if (m_db->FindMailboxByAccount(spec.account))
    throw AdminError(HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS),
                     "account " + Narrow(spec.account) + " already has a mailbox");
  auto server = m_db->GetServer(ids.server);
  std::u16string organisation = LegacyDnPart(server->legacyDn, u"o");
  std::u16string group = LegacyDnPart(server->legacyDn, u"ou");

  DomainInfo domain = m_directory.Domain();
  std::u16string email = spec.email.empty() ? spec.account + u"@" + domain.dnsName : spec.email;
  const bool newAccount = !m_directory.FindBySamAccountName(spec.account);
  if (newAccount && password.empty())
    throw AdminError(E_INVALIDARG, "account " + Narrow(spec.account) + " is new and needs a password");

  int64_t mailbox = 0;
  // The directory entry, the mailbox and the profile belong together, so they are made in one
  // block. The profile needs the mailbox id and therefore comes last.
  AllOrNothing([&] {
    if (newAccount) {
      DirectoryAccount account;
      account.samAccountName = spec.account;
      account.displayName = spec.displayName;
      account.mail = email;
      m_directory.AddAccount(account, password);
    }
    mailbox = m_db->AddMailbox(ids.mailboxStore, spec.displayName, spec.account, email,
                               u"/o=" + organisation + u"/ou=" + group + u"/cn=Recipients/cn=" + spec.account);
    m_db->CreateProfile(ProfileOwner(spec.account), spec.profileName.empty() ? u"Outlook" : spec.profileName, mailbox);
  });
  return mailbox;
}

// Makes a directory entry only, without a mailbox. AddMailbox can later take up that account
// without a password.
DirectoryAccount OrganisationBuilder::AddAccount(std::u16string_view account, std::u16string_view displayName,
                                                 std::u16string_view email, std::u16string_view password) {
  if (account.empty()) throw AdminError(E_INVALIDARG, "an account needs a name");
  if (password.empty()) throw AdminError(E_INVALIDARG, "account " + Narrow(account) + " needs a password");
  DirectoryAccount entry;
  entry.samAccountName = account;
  entry.displayName = displayName;
  entry.mail = email;
  return m_directory.AddAccount(entry, password);
}

// An account name wins over an address or display name, even one of another mailbox. After that
// the first match in group, server and store order is returned, so a display name held by two
// mailboxes finds just one of them.
std::optional<MailboxRecord> OrganisationBuilder::FindMailbox(std::u16string_view name) const {
  if (name.empty()) return std::nullopt;
  if (auto m = m_db->FindMailboxByAccount(name)) return m;
  for (int64_t groupId : AllGroupIds(*m_db))
    for (const ServerRecord& server : m_db->Servers(groupId))
      for (const StoreRecord& store : m_db->Stores(server.id))
        for (const MailboxRecord& m : m_db->Mailboxes(store.id))
          if (SameText(m.email, name) || SameText(m.displayName, name)) return m;
  return std::nullopt;
}

// Descends from the mailbox's root one name at a time, ignoring case, with either slash as
// separator. An empty path gives the root itself; an unknown mailbox or any name not found gives
// nullopt.
std::optional<FolderRecord> OrganisationBuilder::FindFolder(int64_t mailboxId, std::u16string_view path) const {
  auto mailbox = m_db->GetMailbox(mailboxId);
  if (!mailbox) return std::nullopt;
  auto folder = m_db->GetFolder(mailbox->rootFolderId);
  // The root by its own name: "Top of Information Store/Inbox" is Inbox.
  if (folder) {
    const size_t slash = path.find_first_of(u"/\\");
    if (SameText(path.substr(0, slash), folder->displayName))
      path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
  }
  while (folder && !path.empty()) {
    size_t slash = path.find_first_of(u"/\\");
    std::u16string_view part = path.substr(0, slash);
    path = slash == std::u16string_view::npos ? std::u16string_view() : path.substr(slash + 1);
    // Leading, doubled and trailing slashes make empty parts, which are skipped:
    // "Inbox//Projects/" finds the same folder as "Inbox/Projects".
    if (part.empty()) continue;
    std::optional<FolderRecord> next;
    for (const FolderRecord& child : m_db->ChildFolders(folder->id))
      if (SameText(child.displayName, part)) next = child;
    // A name without a match leaves this empty, which ends the loop and becomes the result.
    folder = next;
  }
  return folder;
}

}  // namespace qn::store::admin
