// The small organisation the tests of what the control makes for clients walk:
// one server EXCH1 with the service account's mailbox ("Tarvel Service"),
// Alice Archer, Bob Baker and the system mailboxes, and two public folders,
// "Company News" and "Projects". Used in process and by the service
// executable started from a test.
#pragma once

#include "OrgDatabase.h"

namespace qn::service::testing {

inline constexpr const char16_t* kServiceMailbox = u"Tarvel Service";
inline constexpr const char16_t* kServerName = u"EXCH1";
inline constexpr const char16_t* kServerDn = u"/o=Org/ou=First Administrative Group/cn=Servers/cn=EXCH1";

void AddSmallOrganisation(qn::store::OrgDatabase& db);

}  // namespace qn::service::testing
