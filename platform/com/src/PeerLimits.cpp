#include "PeerLimits.h"

#include <algorithm>

#include "Immortal.h"
#include "RemotingHooks.h"

namespace qn {

PeerLimits& PeerLimits::Instance() { return Immortal<PeerLimits>(); }

bool PeerLimits::AddConnection(pid_t peer) {
  std::lock_guard lock(mutex_);
  Peer& entry = peers_[peer];
  if (entry.connections >= kMaxConnectionsPerPeer || connections_ >= kMaxConnections) {
    Forget(peers_.find(peer));
    return false;
  }
  ++entry.connections;
  ++connections_;
  return true;
}

void PeerLimits::RemoveConnection(pid_t peer) {
  std::lock_guard lock(mutex_);
  auto found = peers_.find(peer);
  if (found == peers_.end() || found->second.connections == 0) return;
  --found->second.connections;
  --connections_;
  Forget(found);
}

bool PeerLimits::Reserve(pid_t peer, size_t bytes) {
  std::lock_guard lock(mutex_);
  Peer& entry = peers_[peer];
  const size_t share = GetRemotingLimits().bytesInFlightPerPeer;
  if (entry.bytes > share || bytes > share - entry.bytes) {
    Forget(peers_.find(peer));
    return false;
  }
  entry.bytes += bytes;
  return true;
}

void PeerLimits::Release(pid_t peer, size_t bytes) {
  if (bytes == 0) return;
  std::lock_guard lock(mutex_);
  auto found = peers_.find(peer);
  if (found == peers_.end()) return;
  found->second.bytes -= std::min(bytes, found->second.bytes);
  Forget(found);
}

void PeerLimits::Forget(std::map<pid_t, Peer>::iterator peer) {
  if (peer != peers_.end() && peer->second.connections == 0 && peer->second.bytes == 0) peers_.erase(peer);
}

}  // namespace qn
