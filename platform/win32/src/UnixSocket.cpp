/*
 * Builds Unix socket addresses, opens a listening stream socket on a path, and asks the kernel who
 * is at the other end of a connection. Failures to listen return -1 with errno set.
 */
#include "UnixSocket.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qn {

bool UnixSocketAddress(const std::filesystem::path& path, sockaddr_un& address) {
  const std::string text = path.string();
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating zero, so a path of exactly its size is refused.
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

int ListenOnUnixSocket(const std::filesystem::path& path, mode_t mode, int backlog) {
  sockaddr_un address;
  if (!UnixSocketAddress(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // bind fails if the path exists, even when its former listener is gone.
  unlink(address.sun_path);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || chmod(address.sun_path, mode) != 0 ||
      listen(fd, backlog) != 0) {
    // close may overwrite errno, so the first failure's code is saved.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

std::optional<ucred> PeerCredentials(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
  return credentials;
}

}  // namespace qn
