#include "ImpersonationScope.h"

namespace qn {

ImpersonationScope::ImpersonationScope(const ThreadIdentity& identity) {
  if (ThreadIdentity::IsImpersonating()) previous_ = ThreadIdentity::Current();
  ThreadIdentity::Impersonate(identity);
}

ImpersonationScope::~ImpersonationScope() {
  if (previous_)
    ThreadIdentity::Impersonate(*previous_);
  else
    ThreadIdentity::Revert();
}

}  // namespace qn
