/*
 * Impersonates an identity for the object's lifetime, then restores the impersonation it replaced,
 * or reverts if there was none.
 */
#include "ImpersonationScope.h"

namespace qn {

ImpersonationScope::ImpersonationScope(const ThreadIdentity& identity) {
  if (ThreadIdentity::IsImpersonating()) m_previous = ThreadIdentity::Current();
  ThreadIdentity::Impersonate(identity);
}

ImpersonationScope::~ImpersonationScope() {
  if (m_previous)
    ThreadIdentity::Impersonate(*m_previous);
  else
    ThreadIdentity::Revert();
}

}  // namespace qn
