// The Unix domain sockets of the machine root: where a server listens, with a
// mode that does not depend on the umask of whoever started it, and who is at
// the other end of a connection, as the kernel vouches for it.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <filesystem>
#include <optional>

namespace qn {

// The address of the socket at `path`; false when the path does not fit.
bool UnixSocketAddress(const std::filesystem::path& path, sockaddr_un& address);

// A listening socket at `path` (a stale one is replaced) whose file has
// `mode` whatever the umask, or -1 with errno set. No one can connect before
// it listens, so the mode is in place before anyone can.
int ListenOnUnixSocket(const std::filesystem::path& path, mode_t mode, int backlog);

// The process, user and group at the other end of the connected socket `fd`;
// none when the kernel does not say.
std::optional<ucred> PeerCredentials(int fd);

}  // namespace qn
