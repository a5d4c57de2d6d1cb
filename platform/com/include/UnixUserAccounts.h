// How a server knows a caller of another Unix user: by the directory account
// that names that user. The directory installs the finder when it is loaded;
// without one, every such caller is unknown and let in nowhere.
#pragma once

#include <optional>
#include <string_view>

#include "ThreadIdentity.h"

namespace qn {

// The identity, with its groups, of the account that names the Unix user of
// login name `login`; nullopt when none does or the directory cannot say.
using UnixUserAccountFinder = std::optional<ThreadIdentity> (*)(std::u16string_view login);

void SetUnixUserAccountFinder(UnixUserAccountFinder finder);

}  // namespace qn
