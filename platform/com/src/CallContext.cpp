#include "CallContext.h"

#include <atomic>
#include <random>

namespace qn {

namespace {

thread_local CallContext* t_current = nullptr;
thread_local uint64_t t_causality = 0;

// Logical call ids are unique across processes: a random start per process.
uint64_t NewCausality() {
  static std::atomic<uint64_t> next{(uint64_t{std::random_device{}()} << 32) | 1};
  return next.fetch_add(1);
}

}  // namespace

CallContext::CallContext(uint64_t causality, const ThreadIdentity& client)
    : m_client(client), m_savedCausality(t_causality), m_outer(t_current) {
  t_causality = causality;
  t_current = this;
}

CallContext::~CallContext() {
  // Impersonation ends with the call.
  if (m_impersonating) ThreadIdentity::Revert();
  t_current = m_outer;
  t_causality = m_savedCausality;
}

CallContext* CallContext::Current() { return t_current; }

uint64_t CallContext::BeginOutgoing(bool& started) {
  started = t_causality == 0;
  if (started) t_causality = NewCausality();
  return t_causality;
}

void CallContext::EndOutgoing(bool started) {
  if (started) t_causality = 0;
}

}  // namespace qn
