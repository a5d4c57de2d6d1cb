#include "PeerLimits.h"

#include <algorithm>

#include "Immortal.h"
#include "RemotingHooks.h"

namespace qn {

PeerLimits& PeerLimits::Instance() { return ImmortalInstance<PeerLimits>(); }

bool PeerLimits::AddConnection(pid_t peer) {
  std::lock_guard lock(m_mutex);
  Peer& entry = m_peers[peer];
  if (entry.connections >= kMaxConnectionsPerPeer || m_connections >= kMaxConnections) {
    Forget(m_peers.find(peer));
    return false;
  }
  ++entry.connections;
  ++m_connections;
  return true;
}

void PeerLimits::RemoveConnection(pid_t peer) {
  std::lock_guard lock(m_mutex);
  auto found = m_peers.find(peer);
  if (found == m_peers.end() || found->second.connections == 0) return;
  --found->second.connections;
  --m_connections;
  Forget(found);
}

bool PeerLimits::Reserve(pid_t peer, size_t bytes) {
  std::lock_guard lock(m_mutex);
  Peer& entry = m_peers[peer];
  const size_t share = GetRemotingLimits().bytesInFlightPerPeer;
  if (entry.bytes > share || bytes > share - entry.bytes) {
    Forget(m_peers.find(peer));
    return false;
  }
  entry.bytes += bytes;
  return true;
}

void PeerLimits::Release(pid_t peer, size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(m_mutex);
  auto found = m_peers.find(peer);
  if (found == m_peers.end()) return;
  found->second.bytes -= std::min(bytes, found->second.bytes);
  Forget(found);
}

void PeerLimits::Forget(std::map<pid_t, Peer>::iterator peer) {
  if (peer != m_peers.end() && peer->second.connections == 0 && peer->second.bytes == 0) m_peers.erase(peer);
}

}  // namespace qn
