// The calling client's identity on this thread from Begin until the scope
// ends, so that nothing after the method that started it runs under the
// client's identity by accident.
#pragma once

class CClientImpersonation {
 public:
  CClientImpersonation() = default;
  CClientImpersonation(const CClientImpersonation&) = delete;
  CClientImpersonation& operator=(const CClientImpersonation&) = delete;
  ~CClientImpersonation();

  // A thread without a calling client (the service's own thread at start and
  // stop) stays itself: a retry then fails as the first attempt did.
  void Begin();

 private:
  bool m_impersonating = false;
};
