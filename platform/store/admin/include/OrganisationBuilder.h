// Builds the organisation as an Exchange administrator would: an
// administrative group with its servers (each with a mailbox store, a public
// folder store and the server's system mailboxes), mailboxes with their
// directory accounts and MAPI profiles, and plain directory accounts.
// Failures throw AdminError (or the store's and directory's own errors).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Directory.h"
#include "OrgDatabase.h"

namespace qn::store::admin {

struct ServerIds {
  int64_t server = 0;
  int64_t mailboxStore = 0;
  int64_t publicStore = 0;
};

struct MailboxSpec {
  std::u16string server;       // the server's name
  std::u16string displayName;  // "Alice Archer"
  std::u16string account;      // sAMAccountName, "alice"
  std::u16string email;        // empty: account@<domain>
  std::u16string profileName;  // empty: "Outlook"
};

class OrganisationBuilder {
 public:
  OrganisationBuilder(std::shared_ptr<OrgDatabase> db, Directory& directory);

  // Runs `work` so that the organisation and the directory change all or
  // not at all: a failure anywhere in it leaves both as they were.
  template <typename F>
  void AllOrNothing(F&& work) {
    Directory::Batch accounts(m_directory);
    m_db->InTransaction([&] {
      work();
      // The accounts first: should the organisation's commit then fail,
      // only accounts without mailboxes are left, which a new attempt takes
      // as they are.
      accounts.Commit();
    });
  }

  // The organisation with its group and servers. A machine root holds one
  // organisation: when it has one already, AdminError with
  // ERROR_ALREADY_EXISTS and nothing is added.
  std::vector<ServerIds> CreateOrganisation(std::u16string_view organisation, std::u16string_view adminGroup,
                                            const std::vector<std::u16string>& servers);

  // A user's mailbox on a server's mailbox store with its profile. The
  // directory account is made with `password` when it does not exist yet;
  // an existing account is used as it is (its password unchanged).
  int64_t AddMailbox(const MailboxSpec& spec, std::u16string_view password);

  // A directory account without a mailbox (a service account, say).
  DirectoryAccount AddAccount(std::u16string_view account, std::u16string_view displayName, std::u16string_view email,
                              std::u16string_view password);

  // The server by name, with its two stores; AdminError with
  // MAPI_E_NOT_FOUND when there is no such server.
  ServerIds FindServer(std::u16string_view name) const;
  // The mailbox by account, e-mail address or display name (without case).
  std::optional<MailboxRecord> FindMailbox(std::u16string_view name) const;
  // A folder of a mailbox by its path below the root ("Inbox/Projects"); the
  // path may start with the root's own name ("Top of Information Store").
  std::optional<FolderRecord> FindFolder(int64_t mailboxId, std::u16string_view path) const;

  // The organisation's name when the machine root holds one.
  std::optional<std::u16string> OrganisationName() const;

  // "DOMAIN\account", the owner of the account's profiles.
  std::u16string ProfileOwner(std::u16string_view account) const;

 private:
  std::shared_ptr<OrgDatabase> m_db;
  Directory& m_directory;
};

// The organisation and group names carried by a legacy DN ("/o=Org/ou=Group/...").
std::u16string LegacyDnPart(std::u16string_view legacyDn, std::u16string_view key);
// Every administrative group and sub-group, by id.
std::vector<int64_t> AllGroupIds(const OrgDatabase& db);

}  // namespace qn::store::admin
