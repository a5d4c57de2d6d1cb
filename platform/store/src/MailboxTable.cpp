/*
 * Builds the in-memory table of a server's mailboxes, one row for each mailbox in its private
 * stores. The column list drives both the table's layout and the values read for each row.
 * MailboxColumn turns a record's field into a property value, so a new column needs an entry in
 * both functions.
 */
#include "MailboxTable.h"

#include "EdkMdb.h"
#include "MapiTags.h"

namespace qn::store {

std::vector<ULONG> MailboxTableColumns() {
  return {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_SMTP_ADDRESS_W, PR_ACCOUNT_W};
}

PropValue MailboxColumn(const MailboxRecord& mailbox, ULONG tag) {
  // Empty text counts as no value, and AddRow then leaves the property out of the row.
  auto text = [](const std::u16string& value) { return value.empty() ? PropValue() : PropValue::Text(value); };
  // Compares the property id alone, so the type part of the tag does not matter.
  switch (PROP_ID(tag)) {
    case PROP_ID(PR_DISPLAY_NAME_W):
      return text(mailbox.displayName);
    case PROP_ID(PR_EMAIL_ADDRESS_W):
      return text(mailbox.legacyDn);
    case PROP_ID(PR_SMTP_ADDRESS_W):
      return text(mailbox.email);
    case PROP_ID(PR_ACCOUNT_W):
      return text(mailbox.account);
    default:
      return PropValue();
  }
}

std::shared_ptr<MemoryRowSource> MailboxTableRows(const OrgDatabase& db, const ServerRecord& server) {
  std::vector<ULONG> columns = MailboxTableColumns();
  auto rows = std::make_shared<MemoryRowSource>(columns);
  for (const StoreRecord& store : db.Stores(server.id)) {
    // Public stores hold folders, not mailboxes.
    if (store.isPublic) continue;
    for (const MailboxRecord& mailbox : db.Mailboxes(store.id)) {
      std::vector<std::pair<ULONG, PropValue>> row;
      for (ULONG tag : columns) row.emplace_back(tag, MailboxColumn(mailbox, tag));
      rows->AddRow(row);
    }
  }
  return rows;
}

}  // namespace qn::store
