// What one pass of the main job processes: every non-system mailbox of every
// server of the organisation, then the public folders. The workers take the
// items one at a time; each item goes to exactly one worker per pass.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrgDatabase.h"

struct WorkItem {
  enum class Kind { Mailbox, PublicFolders };
  Kind kind = Kind::Mailbox;
  std::u16string server;   // lower-cased, as the service keeps it
  std::u16string storeDN;  // the server's private store, lower-cased
  std::u16string account;  // the mailbox's display name, lower-cased
  std::u16string email;
  std::u16string displayName;  // for people: the progress line and errors
};

class CWorkList {
 public:
  // The mailboxes of the organisation in server order, then the public
  // folders when the organisation has a public store.
  static CWorkList FromOrganisation(const qn::store::OrgDatabase& db);

  CWorkList() = default;
  CWorkList(const CWorkList& other);
  CWorkList& operator=(const CWorkList& other);

  // The next item of this pass, or nothing once every item has been handed out.
  std::optional<WorkItem> Next();
  // Starts the next pass from the first item.
  void Rewind();

  size_t Size() const { return m_items.size(); }
  size_t Mailboxes() const;
  size_t Servers() const { return m_servers; }

 private:
  std::vector<WorkItem> m_items;
  size_t m_servers = 0;
  mutable std::mutex m_mutex;
  size_t m_next = 0;
};
