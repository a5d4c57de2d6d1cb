// The object behind a logon token HANDLE: the identity a logon established.
// CloseHandle closes it like every other handle.
#pragma once

#include "KernelObject.h"
#include "ThreadIdentity.h"

namespace qn {

class AccessToken : public KernelObject {
 public:
  explicit AccessToken(ThreadIdentity identity) : m_identity(std::move(identity)) {}

  // A new token handle carrying identity.
  static HANDLE Open(const ThreadIdentity& identity);

  const ThreadIdentity& Identity() const { return m_identity; }

 private:
  ThreadIdentity m_identity;
};

}  // namespace qn
