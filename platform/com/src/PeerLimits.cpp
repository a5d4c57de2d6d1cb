/*
 * Counts connections and reserved bytes per Unix user and for the whole process, and refuses what
 * would pass the current limits. One mutex guards the per-user map and the totals, which change
 * together. An admitted connection is to be paired with RemoveConnection using the same user and
 * privileged flag, and a successful Reserve with Release of the same bytes, or the totals drift. A
 * user's entry is dropped once it holds neither.
 */
#include "PeerLimits.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "Immortal.h"
#include "RemotingHooks.h"
#include "WellKnownSids.h"

namespace qn {

namespace {

std::atomic<PeerUserReader> g_userReader{nullptr};

uid_t CredentialUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 ? credentials.uid : static_cast<uid_t>(-1);
}

}  // namespace

uid_t PeerUserOf(int fd) {
  const PeerUserReader reader = g_userReader.load();
  return reader ? reader(fd) : CredentialUser(fd);
}

void SetPeerUserReader(PeerUserReader reader) { g_userReader = reader; }

PeerLimits& PeerLimits::Instance() { return ImmortalInstance<PeerLimits>(); }

bool PeerLimits::Privileged(uid_t user, const ThreadIdentity& identity) {
  // The empty check keeps a caller without a SID from qualifying through the comparison with the
  // process identity.
  return user == 0 || user == getuid() || identity.IsAdministrator() || identity.Sid() == sids::kLocalSystem ||
         (!identity.Sid().empty() && identity == ThreadIdentity::Process());
}

PeerLimits::Verdict PeerLimits::AddConnection(uid_t user, bool privileged) {
  const RemotingLimits limits = GetRemotingLimits();
  qn::MutexScope lock(m_mutex);
  auto found = m_users.find(user);
  if (found != m_users.end() && found->second.connections >= limits.connectionsPerUser) return Verdict::kUserFull;
  // With 100 connections and 10 kept, the unprivileged may hold 90. The min stops a kept share
  // above the total from wrapping; it leaves them 0.
  const size_t unprivilegedShare = limits.connections - std::min(limits.connectionsKept, limits.connections);
  if (m_connections >= limits.connections || (!privileged && m_unprivilegedConnections >= unprivilegedShare))
    return Verdict::kServerFull;
  ++m_users[user].connections;
  ++m_connections;
  if (!privileged) ++m_unprivilegedConnections;
  return Verdict::kAdmitted;
}

void PeerLimits::RemoveConnection(uid_t user, bool privileged) {
  qn::MutexScope lock(m_mutex);
  auto found = m_users.find(user);
  if (found == m_users.end() || found->second.connections == 0) return;
  --found->second.connections;
  --m_connections;
  if (!privileged) --m_unprivilegedConnections;
  Forget(found);
}

bool PeerLimits::Reserve(uid_t user, size_t bytes) {
  const RemotingLimits limits = GetRemotingLimits();
  qn::MutexScope lock(m_mutex);
  User& entry = m_users[user];
  // Comparing with what is left avoids an overflowing sum: with a limit of 100 and 70 held, 30
  // passes and 31 does not. Limits are read afresh on each call and may have dropped below what is
  // held, so that is tested before subtracting.
  if (entry.bytes > limits.bytesInFlightPerUser || bytes > limits.bytesInFlightPerUser - entry.bytes ||
      m_bytes > limits.bytesInFlight || bytes > limits.bytesInFlight - m_bytes) {
    // The lookup above may have just created this entry, and a refusal must not leave an empty one
    // behind.
    Forget(m_users.find(user));
    return false;
  }
  entry.bytes += bytes;
  m_bytes += bytes;
  m_mostBytes = std::max(m_mostBytes, m_bytes);
  return true;
}

void PeerLimits::Release(uid_t user, size_t bytes) {
  if (bytes == 0) return;
  qn::MutexScope lock(m_mutex);
  auto found = m_users.find(user);
  if (found == m_users.end()) return;
  // Giving back more than the user holds takes only what is there, so the counters cannot wrap.
  bytes = std::min(bytes, found->second.bytes);
  found->second.bytes -= bytes;
  m_bytes -= std::min(bytes, m_bytes);
  Forget(found);
}

PeerLimits::Figures PeerLimits::Now(bool resetMost) {
  qn::MutexScope lock(m_mutex);
  const Figures figures{m_bytes, m_mostBytes, m_connections};
  if (resetMost) m_mostBytes = m_bytes;
  return figures;
}

void PeerLimits::Forget(std::map<uid_t, User>::iterator user) {
  if (user != m_users.end() && user->second.connections == 0 && user->second.bytes == 0) m_users.erase(user);
}

}  // namespace qn
