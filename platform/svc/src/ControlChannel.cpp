#include "ControlChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "UnixSocket.h"

namespace qn::svc {
namespace {

// Only the manager's side, which runs as the Unix user the service's process
// was started as, may reach the socket; the peer check decides all the same.
constexpr mode_t kSocketMode = 0600;

enum class Read { kWhole, kClosed, kTimedOut };

// Reads exactly `size` bytes before the deadline.
Read ReadAll(int fd, BYTE* out, size_t size, std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return Read::kTimedOut;
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Read::kTimedOut;
    if (ready < 0) return Read::kClosed;
    const ssize_t n = recv(fd, out + done, size - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Read::kClosed;
    done += static_cast<size_t>(n);
  }
  return Read::kWhole;
}

bool WriteAll(int fd, const BYTE* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void Put(BYTE* out, DWORD value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<BYTE>(value >> (8 * i));
}

DWORD Get(const BYTE* in) {
  return static_cast<DWORD>(in[0]) | static_cast<DWORD>(in[1]) << 8 | static_cast<DWORD>(in[2]) << 16 |
         static_cast<DWORD>(in[3]) << 24;
}

// Whether the peer of an accepted connection is of the manager's side: a
// process of the Unix user this one runs as (the manager started it), as the
// kernel says. Another user gets nothing read or answered, whatever the
// socket's mode let through.
bool FromManagerSide(int fd) {
  const std::optional<ucred> peer = PeerCredentials(fd);
  return peer && peer->uid == geteuid();
}

}  // namespace

int ListenForControls(const std::filesystem::path& path) { return ListenOnUnixSocket(path, kSocketMode, 64); }

DWORD SendControl(const std::filesystem::path& path, DWORD control, DWORD eventType, DWORD timeoutMs) {
  sockaddr_un address;
  if (!UnixSocketAddress(path, address)) return ERROR_SERVICE_NOT_ACTIVE;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return ERROR_SERVICE_NOT_ACTIVE;
  }
  BYTE request[8];
  Put(request, control);
  Put(request + 4, eventType);
  BYTE answer[4];
  DWORD result = ERROR_SERVICE_REQUEST_TIMEOUT;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (!WriteAll(fd, request, sizeof request)) {
    result = ERROR_SERVICE_NOT_ACTIVE;
  } else {
    // A process that ends (or stops serving) closes the connection unanswered.
    switch (ReadAll(fd, answer, sizeof answer, deadline)) {
      case Read::kWhole:
        result = Get(answer);
        break;
      case Read::kClosed:
        result = ERROR_SERVICE_NOT_ACTIVE;
        break;
      case Read::kTimedOut:
        result = ERROR_SERVICE_REQUEST_TIMEOUT;
        break;
    }
  }
  close(fd);
  return result;
}

bool ReadControl(int fd, DWORD& control, DWORD& eventType) {
  if (!FromManagerSide(fd)) return false;
  BYTE request[8];
  if (ReadAll(fd, request, sizeof request, std::chrono::steady_clock::now() + std::chrono::seconds(1)) != Read::kWhole)
    return false;
  control = Get(request);
  eventType = Get(request + 4);
  return true;
}

void AnswerControl(int fd, DWORD result) {
  BYTE answer[4];
  Put(answer, result);
  WriteAll(fd, answer, sizeof answer);
}

}  // namespace qn::svc
