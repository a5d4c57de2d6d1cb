/*
 * Impersonates the calling COM client at most once, and reverts on destruction only if that
 * succeeded.
 */
#include "CClientImpersonation.h"

#include "ObjBase.h"

CClientImpersonation::~CClientImpersonation() {
  if (m_impersonating) CoRevertToSelf();
}

void CClientImpersonation::Begin() {
  if (!m_impersonating) m_impersonating = SUCCEEDED(CoImpersonateClient());
}
