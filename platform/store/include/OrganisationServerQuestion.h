// The service manager's question whether a computer is one of the machine
// root's Exchange servers: its built-in Exchange services exist only there.
// The manager stands below the store and does not link it: this library
// registers the answer with the manager when it is loaded.
#pragma once

#include <string_view>

namespace qn::store {

// Whether the organisation of the machine root has a server of that name
// (compared as the organisation compares server names); false when it has
// none, or there is no organisation or it cannot be read.
bool IsOrganisationServer(std::u16string_view computerName);

}  // namespace qn::store
