// What one peer process may hold of a server: connections, and memory for the
// frames being read from it, so that one local process cannot starve the
// others (or the server) however it behaves.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <mutex>

#include "Immortal.h"

namespace qn {

constexpr size_t kMaxConnectionsPerPeer = 32;
constexpr size_t kMaxConnections = 256;

class PeerLimits {
 public:
  static PeerLimits& Instance();

  // False when the peer, or all peers together, have as many connections as allowed.
  bool AddConnection(pid_t peer);
  void RemoveConnection(pid_t peer);

  // False when `bytes` more would pass the peer's share (RemotingLimits).
  bool Reserve(pid_t peer, size_t bytes);
  void Release(pid_t peer, size_t bytes);

 private:
  friend class Immortal<PeerLimits>;
  PeerLimits() = default;

  struct Peer {
    size_t connections = 0;
    size_t bytes = 0;
  };
  void Forget(std::map<pid_t, Peer>::iterator peer);

  std::mutex m_mutex;
  std::map<pid_t, Peer> m_peers;
  size_t m_connections = 0;
};

}  // namespace qn
