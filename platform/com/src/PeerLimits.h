// What the peers of a server may hold of it: connections, and memory for the
// frames being read from them. They are counted per user (a Unix uid, all its
// processes together), within bounds for the whole server, and a share of
// the connections is kept for the privileged (root and the server's own
// user, the administrators and the server's own account), so that no local user can shut out the others or the
// administrator, however many processes it runs.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <mutex>

#include "Immortal.h"
#include "ThreadIdentity.h"
#include "QnMutex.h"

namespace qn {

// The user at the other end of the connected socket `fd`, from the kernel's
// peer credentials (or the reader set below); (uid_t)-1 when unknown.
uid_t PeerUserOf(int fd);
// Replaces the credential read of PeerUserOf, for a test that plays several
// users with one account; null restores it.
using PeerUserReader = uid_t (*)(int fd);
void SetPeerUserReader(PeerUserReader reader);

class PeerLimits {
 public:
  static PeerLimits& Instance();

  // Whether the peer `user`, acting as `identity`, may take the kept share:
  // root, the server's own user, an administrator, SYSTEM or the server's own account.
  static bool Privileged(uid_t user, const ThreadIdentity& identity);

  enum class Verdict { kAdmitted, kUserFull, kServerFull };
  // kUserFull when the user holds as many connections as one user may;
  // kServerFull when the server (or the share of the unprivileged) has none
  // left: a silent connection may give its place (ServerListener).
  Verdict AddConnection(uid_t user, bool privileged);
  void RemoveConnection(uid_t user, bool privileged);

  // False when `bytes` more would pass the user's share or the server's bound (RemotingLimits).
  bool Reserve(uid_t user, size_t bytes);
  void Release(uid_t user, size_t bytes);

  // The bytes in flight now, and the most since the last reset.
  struct Figures {
    size_t bytes = 0;
    size_t mostBytes = 0;
    size_t connections = 0;
  };
  Figures Now(bool resetMost);

 private:
  friend class Immortal<PeerLimits>;
  PeerLimits() = default;

  struct User {
    size_t connections = 0;
    size_t bytes = 0;
  };
  void Forget(std::map<uid_t, User>::iterator user) QN_REQUIRES(m_mutex);

  qn::Mutex m_mutex;
  std::map<uid_t, User> m_users QN_GUARDED_BY(m_mutex);
  size_t m_connections QN_GUARDED_BY(m_mutex) = 0;
  size_t m_unprivilegedConnections QN_GUARDED_BY(m_mutex) = 0;
  size_t m_bytes QN_GUARDED_BY(m_mutex) = 0;
  size_t m_mostBytes QN_GUARDED_BY(m_mutex) = 0;
};

}  // namespace qn
