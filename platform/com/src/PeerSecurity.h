// Who is at the other end of a socket, and whether an AppID lets them in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ThreadIdentity.h"

namespace qn {

// The identity of the process at the other end of the connected socket `fd`,
// from the kernel's peer credentials (see IdentityOfPeer).
ThreadIdentity PeerIdentityOf(int fd);

// The identity of a peer process `pid` of Unix user `uid`: a process of this
// process's user acts under the identity it was started with
// (TARVEL_IDENTITY); a process of another user under the directory account
// that names that user (see UnixUserAccounts.h), and otherwise is an unknown
// caller (no account, no SID, no groups), whom no permission lets in. A login
// name never stands for the directory account of the same name.
ThreadIdentity IdentityOfPeer(pid_t pid, uid_t uid);

// The process at the other end of the connected socket `fd` (0 when unknown).
pid_t PeerProcessOf(int fd);

// The key of the machine's COM settings (DefaultLaunchPermission and
// DefaultAccessPermission), under HKEY_LOCAL_MACHINE.
inline constexpr char16_t kOleKey[] = u"SOFTWARE\\Microsoft\\Ole";

// Whether the AppID's permission (`valueName`: u"AccessPermission" or
// u"LaunchPermission", a self-relative security descriptor) grants `identity`
// COM's execute right; without the value the machine's default
// ("Default" + `valueName`) decides. Without either, the server's own
// identity (`serverIdentity`), SYSTEM and administrators are let in, as the
// machine's default has it; a malformed value, or an unknown caller, lets no
// one in.
bool AppIdPermits(const std::u16string& appId, const char16_t* valueName, const ThreadIdentity& identity,
                  const ThreadIdentity& serverIdentity);

// Whether the self-relative security descriptor grants `identity` (its SID
// or one of its groups) the right `mask`. An entry for SELF names
// `serverIdentity`.
bool SecurityDescriptorGrants(const std::vector<uint8_t>& descriptor, const ThreadIdentity& identity, uint32_t mask,
                              const ThreadIdentity& serverIdentity);

}  // namespace qn
