// Who is at the other end of a socket, and whether an AppID lets them in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ThreadIdentity.h"

namespace qn {

// The identity of the process at the other end of the connected socket `fd`,
// from the kernel's peer credentials: a process of this user acts under the
// identity it was started with (TARVEL_IDENTITY), another user's under that
// user's account in the machine's domain.
ThreadIdentity PeerIdentityOf(int fd);

// The process at the other end of the connected socket `fd` (0 when unknown).
pid_t PeerProcessOf(int fd);

// The key of the machine's COM settings (DefaultLaunchPermission and
// DefaultAccessPermission), under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kOleKey[] = u"SOFTWARE\\Microsoft\\Ole";

// Whether the AppID's permission (`valueName`: u"AccessPermission" or
// u"LaunchPermission", a self-relative security descriptor) grants `identity`
// COM's execute right; without the value the machine's default
// ("Default" + `valueName`) decides. Without either, the server's own
// identity, the machine's Administrator and SYSTEM are let in; a malformed
// value lets no one in.
bool AppIdPermits(const std::u16string& appId, const char16_t* valueName, const ThreadIdentity& identity,
                  const ThreadIdentity& serverIdentity);

// Whether the self-relative security descriptor grants `identity` (its SID
// or one of its groups) the right `mask`.
bool SecurityDescriptorGrants(const std::vector<uint8_t>& descriptor, const ThreadIdentity& identity, uint32_t mask);

}  // namespace qn
