// The organisation the engine's benchmarks work on: the embedded default organisation,
// made when the machine root has none, and the service account's mailbox
// with the MAPI profile the engine logs on with.
#pragma once

#include <cstdint>
#include <string>

#include "OrgDatabase.h"

struct PreparedOrganisation {
  std::string description;  // what was made or found, for people
  std::u16string profileName;
};

// The profile of the service account that the mailbox processor logs on to.
inline constexpr char16_t kServiceProfile[] = u"Quenmar Tarvel";

// Makes the default organisation with `messagesPerMailbox` items in each of
// its mailboxes when the machine root has no organisation, then makes sure
// the process's account has a mailbox and the service profile. Failures
// throw the administration library's and the store's errors.
PreparedOrganisation PrepareOrganisation(int messagesPerMailbox);

// The stored size of every mailbox and the public folders together (the
// messages' PR_MESSAGE_SIZE), as the administration tool's `sizes` shows it.
int64_t StoreBytes(const std::shared_ptr<qn::store::OrgDatabase>& db);
