// The incoming call a thread is serving: its client's identity (for
// CoImpersonateClient) and the logical call it belongs to, which travels with
// every call the thread makes out so that calls made back on its behalf are
// served nested on the waiting thread.
#pragma once

#include <cstdint>

#include "ThreadIdentity.h"

namespace qn {

class CallContext {
 public:
  // The calling thread serves a call from `client` while this lives.
  CallContext(uint64_t causality, const ThreadIdentity& client);
  ~CallContext();
  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  // The call the calling thread serves, or null.
  static CallContext* Current();

  // The logical call of the calling thread, started anew when it has none.
  // Pair with EndOutgoing(started) when the outgoing call returns.
  static uint64_t BeginOutgoing(bool& started);
  static void EndOutgoing(bool started);

  const ThreadIdentity& Client() const { return m_client; }
  void SetImpersonating(bool impersonating) { m_impersonating = impersonating; }

 private:
  ThreadIdentity m_client;
  uint64_t m_savedCausality;
  CallContext* m_outer;
  bool m_impersonating = false;
};

}  // namespace qn
