#include "PasswordProtection.h"

#include "CAtlException.h"

// The platform has no data protection yet: a password is never written in a
// form that could be read back without it, so saving one fails and nothing
// of the account is written; a stored text reads as no password.
std::u16string ProtectPassword(const std::u16string& password) {
  if (password.empty()) return {};
  AtlThrow(HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED));
}

std::u16string UnprotectPassword(const std::u16string&) { return {}; }
