// The object behind a logon token HANDLE: the identity a logon established.
// CloseHandle closes it like every other handle.
#pragma once

#include "KernelObject.h"
#include "ThreadIdentity.h"

namespace qn {

class AccessToken : public KernelObject {
 public:
  explicit AccessToken(ThreadIdentity identity) : identity_(std::move(identity)) {}

  // A new token handle carrying identity.
  static HANDLE Open(const ThreadIdentity& identity);

  const ThreadIdentity& Identity() const { return identity_; }

 private:
  ThreadIdentity identity_;
};

}  // namespace qn
