// The mailbox table of a server (IExchangeManageStore::GetMailboxTable) and
// the values a mailbox shows in its columns, so that the table and the server
// processor's mailbox objects agree.
#pragma once

#include <memory>
#include <vector>

#include "MemoryRowSource.h"
#include "OrgDatabase.h"

namespace qn::store {

// The columns a mailbox table shows by default: PR_DISPLAY_NAME_W,
// PR_EMAIL_ADDRESS_W (the mailbox's legacy DN), PR_SMTP_ADDRESS_W, PR_ACCOUNT_W.
std::vector<ULONG> MailboxTableColumns();

// The value of `tag` for a mailbox (missing when the mailbox has none).
PropValue MailboxColumn(const MailboxRecord& mailbox, ULONG tag);

// Every mailbox of every private store of `server`, system mailboxes included,
// in the order they were created.
std::shared_ptr<MemoryRowSource> MailboxTableRows(const OrgDatabase& db, const ServerRecord& server);

}  // namespace qn::store
