/*
 * Builds the items of a pass from the organisation's database and hands them out to threads.
 * FromOrganisation sorts the servers, and the mailboxes within each store, by lower-cased name and
 * puts one public folders item last. Next and Rewind move a shared position under the mutex, while
 * the counts are read without it, so the items must not be replaced during a pass.
 */
#include "CWorkList.h"

#include <algorithm>

namespace {

// Changes A to Z only; accented and other letters stay as they are.
std::u16string Lower(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return text;
}

// Every server of the organisation, walking the groups and their sub-groups.
std::vector<qn::store::ServerRecord> AllServers(const qn::store::OrgDatabase& db) {
  std::vector<qn::store::ServerRecord> servers;
  std::vector<qn::store::GroupRecord> groups = db.Groups(0);
  // The loop runs by index because the vector grows inside it: sub-groups are appended and visited
  // later, and growth would invalidate iterators.
  for (size_t i = 0; i < groups.size(); ++i) {
    for (const auto& sub : db.Groups(groups[i].id)) groups.push_back(sub);
    for (const auto& server : db.Servers(groups[i].id)) servers.push_back(server);
  }
  std::sort(servers.begin(), servers.end(), [](const auto& a, const auto& b) { return Lower(a.name) < Lower(b.name); });
  return servers;
}

}  // namespace

CWorkList CWorkList::FromOrganisation(const qn::store::OrgDatabase& db) {
  CWorkList list;
  bool hasPublicStore = false;
  for (const auto& server : AllServers(db)) {
    ++list.m_servers;
    for (const auto& store : db.Stores(server.id)) {
      if (store.isPublic) {
        // However many public stores there are, they lead to a single item after the loop.
        hasPublicStore = true;
        continue;
      }
      std::vector<qn::store::MailboxRecord> mailboxes = db.Mailboxes(store.id);
      std::sort(mailboxes.begin(), mailboxes.end(),
                [](const auto& a, const auto& b) { return Lower(a.displayName) < Lower(b.displayName); });
      for (const auto& mailbox : mailboxes) {
        if (mailbox.isSystem) continue;
        WorkItem item;
        item.server = Lower(server.name);
        item.storeDN = Lower(server.legacyDn + u"/cn=Microsoft Private MDB");
        item.account = Lower(mailbox.displayName);
        item.email = mailbox.email;
        item.displayName = mailbox.displayName;
        list.m_items.push_back(std::move(item));
      }
    }
  }
  if (hasPublicStore) {
    WorkItem item;
    item.kind = WorkItem::Kind::PublicFolders;
    item.displayName = u"Public Folders";
    list.m_items.push_back(std::move(item));
  }
  return list;
}

CWorkList::CWorkList(const CWorkList& other) { *this = other; }

CWorkList& CWorkList::operator=(const CWorkList& other) {
  // Also keeps the lock below from taking the same mutex twice.
  if (this == &other) return *this;
  // Locks both without deadlock, even when two threads assign two lists to each other.
  std::scoped_lock lock(m_mutex, other.m_mutex);
  m_items = other.m_items;
  m_servers = other.m_servers;
  // The copy goes on from where the source stands, not from the first item.
  m_next = other.m_next;
  return *this;
}

std::optional<WorkItem> CWorkList::Next() {
  std::lock_guard lock(m_mutex);
  if (m_next >= m_items.size()) return std::nullopt;
  return m_items[m_next++];
}

void CWorkList::Rewind() {
  std::lock_guard lock(m_mutex);
  m_next = 0;
}

size_t CWorkList::Mailboxes() const {
  return static_cast<size_t>(std::count_if(m_items.begin(), m_items.end(),
                                           [](const WorkItem& i) { return i.kind == WorkItem::Kind::Mailbox; }));
}
