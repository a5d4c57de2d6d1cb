// The service manager's question whether a computer is one of the machine
// root's Exchange servers: its built-in Exchange services exist only there.
// The manager stands below the store, so it looks this answer up in the
// store's library beside its own rather than linking the store.
#pragma once

extern "C" {
// 1 when the organisation of the machine root has a server of that name
// (compared as the organisation compares server names), 0 when it has none,
// or there is no organisation or it cannot be read.
__attribute__((visibility("default"))) int QnIsOrganisationServer(const char16_t* computerName);
}
