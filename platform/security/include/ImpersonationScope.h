// Makes the calling thread act under an identity until the scope ends, then
// restores what was in force before (scopes nest).
#pragma once

#include <optional>

#include "ThreadIdentity.h"

namespace qn {

class ImpersonationScope {
 public:
  explicit ImpersonationScope(const ThreadIdentity& identity);
  ~ImpersonationScope();
  ImpersonationScope(const ImpersonationScope&) = delete;
  ImpersonationScope& operator=(const ImpersonationScope&) = delete;

 private:
  std::optional<ThreadIdentity> m_previous;
};

}  // namespace qn
